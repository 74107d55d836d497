#pragma once
// Avahi opens its poll's wake-up pipe and its interface monitor's netlink socket without
// close-on-exec, so every program the process starts later would hold them. The descriptors
// opened while one of these lives are marked close-on-exec when it ends. Marking one that
// another thread opened meanwhile takes nothing from anyone: a descriptor meant for a child is
// handed to it with dup2, which clears the mark.

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <set>

namespace zemvari::mdns {

class CloseNewDescriptorsOnExec {
  public:
    CloseNewDescriptorsOnExec() : before_(open_descriptors()) {}
    ~CloseNewDescriptorsOnExec() {
        for (int descriptor : open_descriptors()) {
            if (!before_.contains(descriptor)) ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
    }
    CloseNewDescriptorsOnExec(const CloseNewDescriptorsOnExec&) = delete;
    CloseNewDescriptorsOnExec& operator=(const CloseNewDescriptorsOnExec&) = delete;

  private:
    // Leaves out the listing's own descriptor, which the next one may reuse.
    static std::set<int> open_descriptors() {
        std::set<int> open;
        DIR* listing = ::opendir("/proc/self/fd");
        if (listing == nullptr) return open;
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            const int descriptor = std::atoi(entry->d_name);
            if (descriptor != own) open.insert(descriptor);
        }
        ::closedir(listing);
        return open;
    }

    std::set<int> before_;
};

}  // namespace zemvari::mdns
