#pragma once
// The bytes of one answer that wait to be sent, kept as the pieces they came in: a shared body
// stays where it lies and only each frame's worth is copied out of it.

#include "zemvari/net/http_message.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zemvari::net {

class PendingBytes {
  public:
    void append(ResponseBody piece) {
        if (piece.empty()) return;
        // Pieces already sent are dropped before the list grows, so it holds only what waits.
        if (next_ > 0) {
            pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(next_));
            next_ = 0;
        }
        size_ += piece.size();
        pieces_.push_back(std::move(piece));
    }

    // Copies up to length waiting bytes into out, in order; gives how many.
    std::size_t take(void* out, std::size_t length) {
        auto* target = static_cast<char*>(out);
        std::size_t copied = 0;
        while (copied < length && next_ < pieces_.size()) {
            const auto bytes = pieces_[next_].view().substr(offset_);
            const std::size_t n = std::min(length - copied, bytes.size());
            std::memcpy(target + copied, bytes.data(), n);
            copied += n;
            offset_ += n;
            if (offset_ == pieces_[next_].size()) {
                pieces_[next_] = ResponseBody();
                ++next_;
                offset_ = 0;
            }
        }
        size_ -= copied;
        if (size_ == 0) clear();
        return copied;
    }

    std::size_t size() const { return size_; }

    void clear() {
        pieces_.clear();
        next_ = 0;
        offset_ = 0;
        size_ = 0;
    }

  private:
    // One piece for a whole answer, kept inline; a stream's chunks queue behind it.
    boost::container::small_vector<ResponseBody, 1> pieces_;
    std::size_t next_ = 0;    // the first piece not wholly sent
    std::size_t offset_ = 0;  // of it, the bytes sent
    std::size_t size_ = 0;    // the bytes that wait
};

}  // namespace zemvari::net
