// The snapshot re-writer, the server-sent-event framing and the change detection of the stream.

#include "router_fixture.h"

#include "zemvari/syncd/snapshot.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::run_coroutine;
using testing::TempFolder;

// Keys are sorted by their UTF-8 bytes, so "B" comes before "z" and "é" last, and of duplicate
// keys the last value wins. Integers stay exact up to 18446744073709551615; one more turns into a
// double, 1.8446744073709552e+19. An exponent also makes a double, so 1E2 becomes 100.0, while -0
// is an integer and loses the sign that -0.0 keeps.
TEST(RewriteSnapshotTest, CompactSortedShortestNumbers) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"( { "b" : 1 , "a" : 2 } )", R"({"a":2,"b":1})"},
        {R"({"a":1,"a":{"z":[],"y":{}}})", R"({"a":{"y":{},"z":[]}})"},
        {R"({"\u00e9":1,"z":2,"B":3})", "{\"B\":3,\"z\":2,\"\xc3\xa9\":1}"},
        {"[1.0, -0.0, 0.1, 1e20, 2.5e-7, 100, -7, 18446744073709551615, 18446744073709551616]",
         "[1.0,-0.0,0.1,1e+20,2.5e-7,100,-7,18446744073709551615,1.8446744073709552e+19]"},
        {"[123456789012345678, 1.5, 1E2, -0]", "[123456789012345678,1.5,100.0,0]"},
        {R"(["tab\tquote\"slash\\ctl\u0001 \/ \u2028"])",
         "[\"tab\\tquote\\\"slash\\\\ctl\\u0001 / \xe2\x80\xa8\"]"},
        {"\n\t true \r\n", "true"},
        {"null", "null"},
    };
    for (const auto& [text, expected] : cases) {
        const auto written = rewrite_snapshot_json(text);
        ASSERT_TRUE(written) << text << ": " << written.error();
        EXPECT_EQ(*written, expected) << text;
    }
}

TEST(RewriteSnapshotTest, RefusesWhatIsNotOneJsonValue) {
    // Two hundred nested arrays are well-formed JSON, so this case is refused for its depth alone.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text :
         {std::string(""), std::string("{"), std::string("{} x"), std::string("\xEF\xBB\xBF{}"),
          std::string("[1,]"), std::string("{\"a\":1,}"), std::string("[1e400]"),
          std::string("\"\\ud800\""), std::string("// c\n{}"), std::string("NaN"), deep}) {
        EXPECT_FALSE(rewrite_snapshot_json(text)) << text;
    }
}

// A carriage return and a line feed each count as a break, so "\r\n" leaves an empty data line
// between "a" and "b". A break at the end adds an empty last line, and empty data gives no data
// line at all.
TEST(SseFramingTest, EveryLineBreakStartsANewDataLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{\"a\":1}", "event: snapshot\ndata: {\"a\":1}\n\n"},
        {"", "event: snapshot\n\n"},
        {"a\nb", "event: snapshot\ndata: a\ndata: b\n\n"},
        {"a\r\nb", "event: snapshot\ndata: a\ndata: \ndata: b\n\n"},
        {"a\rb\n", "event: snapshot\ndata: a\ndata: b\ndata: \n\n"},
    };
    for (const auto& [data, framed] : cases) {
        EXPECT_EQ(format_sse_event("snapshot", data), framed);
    }
}

// Sets the file's last-write time explicitly, so that rewrites within one clock tick differ.
void write_at(const std::filesystem::path& path, std::string_view text, int seconds) {
    // The text goes first, because writing it moves the last-write time that the next step sets.
    testing::write_file(path, text);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

TEST(SnapshotEventStreamTest, SendsOnEveryChangeOfTheLastWriteTimeOnly) {
    TempFolder folder;
    const auto path = folder / "state.json";
    SnapshotEventStream stream(path);
    // Each call runs one check to its end on the same stream, so a result depends on the time the
    // earlier calls saw.
    auto check = [&stream] { return run_coroutine(stream.check()); };

    EXPECT_EQ(check(), std::nullopt);  // no file yet
    write_at(path, "not json", 1);
    // The text is sent as it stands: the stream does not require the file to hold JSON.
    EXPECT_EQ(check(), "event: snapshot\ndata: not json\n\n");
    EXPECT_EQ(check(), std::nullopt);  // untouched
    write_at(path, "not json", 2);     // same content, new time
    EXPECT_EQ(check(), "event: snapshot\ndata: not json\n\n");

    // A read that fails right after a change is not retried until the next change.
    write_at(path, "\xff\xfe", 3);
    // These bytes are not valid UTF-8, so nothing is sent, yet time 3 now counts as seen. The
    // readable "{}" written with the same time therefore stays unsent until time 4.
    EXPECT_EQ(check(), std::nullopt);
    write_at(path, "{}", 3);
    EXPECT_EQ(check(), std::nullopt);
    write_at(path, "{}", 4);
    EXPECT_EQ(check(), "event: snapshot\ndata: {}\n\n");
}

// Collects chunks and ends the stream after a given number.
class CollectingSink final : public ChunkSink {
  public:
    explicit CollectingSink(std::size_t wanted) : wanted_(wanted) {}
    asio::awaitable<bool> send(std::string chunk) override {
        chunks.push_back(std::move(chunk));
        // The chunk is stored before the count is compared, so with a wanted count of 3 the first
        // two sends return true and the third, though kept, returns false and ends the stream.
        co_return chunks.size() < wanted_;
    }
    std::vector<std::string> chunks;

  private:
    std::size_t wanted_;
};

TEST(SnapshotEventStreamTest, FirstCheckIsImmediateAndSilenceSendsKeepAlives) {
    TempFolder folder;
    const auto path = folder / "state.json";
    testing::write_file(path, "{\"n\":1}");
    CollectingSink sink(3);
    // The file never changes after the first event, so the other two chunks can only be
    // keep-alives, about 50 ms apart.
    const SnapshotStreamTiming timing{.check_interval = std::chrono::milliseconds(20),
                                      .keep_alive = std::chrono::milliseconds(50)};
    const auto started = std::chrono::steady_clock::now();
    run_coroutine(snapshot_event_stream(path, timing, sink));
    // The bound is far above the roughly 100 ms needed, so a slow machine passes but a stalled
    // stream does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[0], "event: snapshot\ndata: {\"n\":1}\n\n");
    EXPECT_EQ(sink.chunks[1], ":\n\n");
    EXPECT_EQ(sink.chunks[2], ":\n\n");
}

TEST(SnapshotEventStreamTest, AMissingFileSendsOnlyKeepAlivesUntilItAppears) {
    TempFolder folder;
    const auto path = folder / "state.json";
    CollectingSink sink(3);
    const SnapshotStreamTiming timing{.check_interval = std::chrono::milliseconds(10),
                                      .keep_alive = std::chrono::milliseconds(40)};
    auto stream_then_create = [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // Keep-alives fall due at about 40 and 80 ms, before the file appears at 100 ms. A check
        // every 10 ms then finds it ahead of the next keep-alive at about 120 ms, which makes the
        // event the third chunk.
        asio::steady_timer later(executor, std::chrono::milliseconds(100));
        later.async_wait([&path](boost::system::error_code) { testing::write_file(path, "{}"); });
        // The timer lives in this coroutine's frame, so awaiting the stream here keeps it alive
        // until the file is written.
        co_await snapshot_event_stream(path, timing, sink);
    };
    run_coroutine(stream_then_create());
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[0], ":\n\n");
    EXPECT_EQ(sink.chunks[1], ":\n\n");
    EXPECT_EQ(sink.chunks[2], "event: snapshot\ndata: {}\n\n");
}

}  // namespace
}  // namespace zemvari::syncd
