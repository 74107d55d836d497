// The snapshot re-writer, the server-sent-event framing and the change detection of the stream.

#include "router_fixture.h"

#include "zemvari/syncd/snapshot.h"
#include "zemvari/syncd/snapshot_cache.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace zemvari::syncd {
namespace {

namespace asio = boost::asio;
using testing::run_coroutine;
using testing::TempFolder;

TEST(RewriteSnapshotTest, CompactSortedShortestNumbers) {
    // Keys are sorted by their bytes: "B" is 0x42, "z" is 0x7a and the accented letter starts with
    // 0xc3. For a repeated key the later value wins. Integers stay integers up to
    // 18446744073709551615, and one more turns into a double. An exponent also makes a double, so
    // 1E2 becomes 100.0, and -0 loses its sign while -0.0 keeps it. Escapes are undone unless JSON
    // needs them.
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
    // The brackets are balanced and the text is valid JSON, so only its nesting depth can be the
    // reason for the refusal.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text :
         {std::string(""), std::string("{"), std::string("{} x"), std::string("\xEF\xBB\xBF{}"),
          std::string("[1,]"), std::string("{\"a\":1,}"), std::string("[1e400]"),
          std::string("\"\\ud800\""), std::string("// c\n{}"), std::string("NaN"), deep,
          std::string("{}\0x", 4), std::string("[1]\0", 4)}) {
        EXPECT_FALSE(rewrite_snapshot_json(text)) << text;
    }
}

TEST(SseFramingTest, EveryLineBreakStartsANewDataLine) {
    // Carriage return and line feed each count as a break, so "\r\n" leaves an empty data line
    // between a and b. A break at the end adds an empty last line, while empty data gives no data
    // line at all.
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
    // The write has to come first, since it sets the last-write time itself and would undo the
    // explicit one.
    testing::write_file(path, text);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

TEST(SnapshotEventStreamTest, SendsOnEveryChangeOfTheLastWriteTimeOnly) {
    TempFolder folder;
    const auto path = folder / "state.json";
    SnapshotEventStream stream(path, std::make_shared<SnapshotCache>());
    // The event's text, or nothing.
    auto check = [&stream]() -> std::optional<std::string> {
        // The stream hands out a pointer to the event, null when there is nothing to send. The
        // text is copied so that the checks below compare content.
        const auto event = run_coroutine(stream.check());
        if (!event) return std::nullopt;
        return *event;
    };

    EXPECT_EQ(check(), std::nullopt);  // no file yet
    write_at(path, "not json", 1);
    EXPECT_EQ(check(), "event: snapshot\ndata: not json\n\n");
    EXPECT_EQ(check(), std::nullopt);  // untouched
    write_at(path, "not json", 2);     // same content, new time
    EXPECT_EQ(check(), "event: snapshot\ndata: not json\n\n");

    // A read that fails right after a change is not retried until the next change.
    write_at(path, "\xff\xfe", 3);
    // These bytes aren't valid UTF-8, so the read fails, yet the stream has now noted time 3 as
    // seen.
    EXPECT_EQ(check(), std::nullopt);
    // The content is readable now but the time is still 3, so nothing is sent until the write at
    // time 4.
    write_at(path, "{}", 3);
    EXPECT_EQ(check(), std::nullopt);
    write_at(path, "{}", 4);
    EXPECT_EQ(check(), "event: snapshot\ndata: {}\n\n");
}

TEST(SnapshotCacheTest, ReusesAnAnswerOnlyForTheSameSettledStamp) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    // The change time is two nanoseconds after the modification time, so that the settle checks
    // below can tell which of the two is measured from.
    const FileStamp read{.device = 1,
                         .inode = 2,
                         .size = 30,
                         .modified_ns = 100 * kSecond + 5,
                         .changed_ns = 100 * kSecond + 7};
    // Returns a copy of the stamp with one field altered, so that each case below proves that this
    // field alone prevents reuse.
    const auto changed = [&read](auto change) {
        FileStamp stamp = read;
        change(stamp);
        return stamp;
    };
    const std::pair<const char*, FileStamp> others[] = {
        {"another device", changed([](FileStamp& s) { s.device = 9; })},
        {"replaced by a rename", changed([](FileStamp& s) { s.inode = 3; })},
        {"another size", changed([](FileStamp& s) { s.size = 31; })},
        {"written a nanosecond later", changed([](FileStamp& s) { ++s.modified_ns; })},
        {"changed a nanosecond later", changed([](FileStamp& s) { ++s.changed_ns; })},
    };
    const auto answer =
        std::make_shared<const SnapshotAnswer>(SnapshotAnswer{"{}", nullptr, nullptr});

    SnapshotCache cache;
    EXPECT_EQ(cache.find(read), nullptr);
    // Kept as read almost ten seconds after the last change, long enough for the stamp to be
    // settled.
    cache.keep(read, 110 * kSecond, answer);
    EXPECT_EQ(cache.find(read), answer);
    EXPECT_EQ(cache.last(), answer);
    for (const auto& [what, stamp] : others) EXPECT_EQ(cache.find(stamp), nullptr) << what;

    // Read within the settle time of the file's last change: a rewrite in the same tick could
    // keep every field, so the answer is checked against the file again.
    for (const std::int64_t read_at : {100 * kSecond + 7, 102 * kSecond + 7}) {
        cache.keep(read, read_at, answer);
        EXPECT_EQ(cache.find(read), nullptr) << read_at;
        EXPECT_EQ(cache.last(), answer);
    }
    // One nanosecond more than 2 seconds is the first age at which the stamp counts as settled.
    cache.keep(read, 102 * kSecond + 8, answer);
    EXPECT_EQ(cache.find(read), answer);
}

// The route against a real file: a stat per request, a fresh read whenever the file changed.
TEST(SnapshotRouteTest, ARewriteOfTheSameSizeInTheSameSecondIsSeenAtOnce) {
    testing::RouterFixture fixture;
    const net::HttpHeaders authorized{{"Authorization", "Bearer " + fixture.token()}};
    const auto& path = fixture.state.config.snapshot_path;
    const auto get = [&] {
        return fixture.respond(testing::request("GET", "/v1/snapshot", authorized));
    };
    // Both writes carry the same last-write time to the nanosecond and the same size.
    const auto write_same_second = [&path](std::string_view text) {
        testing::write_file(path, text);
        const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };

    write_same_second(R"({"n": 1})");
    EXPECT_EQ(get().body.view(), R"({"n":1})");
    // The file is untouched between these two requests, so the answer has to be the same whether
    // or not it is read again.
    EXPECT_EQ(get().body.view(), R"({"n":1})");
    write_same_second(R"({"n": 2})");
    EXPECT_EQ(get().body.view(), R"({"n":2})");
    write_same_second("not json");
    // Neither the failure nor the earlier good answer may stick: the request after the next write
    // has to get the new content.
    EXPECT_EQ(get().status, 500u);
    write_same_second(R"({"n": 3})");
    EXPECT_EQ(get().body.view(), R"({"n":3})");
    std::filesystem::remove(path);
    EXPECT_EQ(get().status, 500u);
    // Replaced by a rename, as an atomic writer does.
    testing::write_file(path.string() + ".new", R"({"n": 4})");
    // The rename puts another inode at the path, with the same size as before.
    std::filesystem::rename(path.string() + ".new", path);
    EXPECT_EQ(get().body.view(), R"({"n":4})");
}

// Every answer and event of one content of the file points into one buffer, which a rewrite
// replaces without changing what answers still being sent hold.
TEST(SnapshotRouteTest, AnswersAndEventsOfOneContentShareOneBuffer) {
    testing::RouterFixture fixture;
    const net::HttpHeaders authorized{{"Authorization", "Bearer " + fixture.token()}};
    const auto& path = fixture.state.config.snapshot_path;
    // Returns the shared pointer itself, so that the comparisons below are about identity and not
    // equal text. It uses EXPECT because ASSERT can't be used in a lambda that returns a value.
    const auto answer_buffer = [&] {
        auto answer = fixture.respond(testing::request("GET", "/v1/snapshot", authorized));
        EXPECT_EQ(answer.status, 200u);
        return answer.body.buffer();
    };
    // Both streams are given the cache that the route uses; with caches of their own they would
    // build separate events.
    SnapshotEventStream one(path, fixture.state.snapshot_cache);
    SnapshotEventStream other(path, fixture.state.snapshot_cache);

    write_at(path, R"({"n": 1})", 1);
    const auto first = answer_buffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, R"({"n":1})");
    EXPECT_EQ(answer_buffer(), first);
    const auto event = run_coroutine(one.check());
    ASSERT_NE(event, nullptr);
    // Compares pointers: the second stream gets the event that was built for the first one.
    EXPECT_EQ(run_coroutine(other.check()), event);

    write_at(path, R"({"n": 2})", 2);
    const auto second = answer_buffer();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(*second, R"({"n":2})");
    // The old buffer is still held here, as by an answer being sent, and has to keep its text
    // after the rewrite.
    EXPECT_EQ(*first, R"({"n":1})");
    const auto next_event = run_coroutine(one.check());
    ASSERT_NE(next_event, nullptr);
    // The event carries the file's text as it stands, with its space, while the route's answer is
    // the compact rewrite.
    EXPECT_EQ(*next_event, "event: snapshot\ndata: {\"n\": 2}\n\n");
    EXPECT_EQ(*event, "event: snapshot\ndata: {\"n\": 1}\n\n");
}

// Collects chunks and ends the stream after a given number.
class CollectingSink final : public net::ChunkSink {
  public:
    explicit CollectingSink(std::size_t wanted) : wanted_(wanted) {}
    asio::awaitable<bool> send(net::ResponseBody chunk) override {
        // The text is copied, since the chunk and its view end with this call.
        chunks.emplace_back(chunk.view());
        // False tells the stream to stop: with 3 wanted, the first two sends return true and the
        // third returns false.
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
    const SnapshotStreamTiming timing{.check_interval = std::chrono::milliseconds(20),
                                      .keep_alive = std::chrono::milliseconds(50)};
    const auto started = std::chrono::steady_clock::now();
    run_coroutine(snapshot_event_stream(path, std::make_shared<SnapshotCache>(), timing, sink));
    // Two keep-alives at 50 ms need about 100 ms. The wide limit leaves room for a slow machine
    // and still catches a stream that doesn't end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[0], "event: snapshot\ndata: {\"n\":1}\n\n");
    // A line that starts with a colon is a comment in server-sent events, which clients ignore; it
    // only keeps the connection in use.
    EXPECT_EQ(sink.chunks[1], ":\n\n");
    EXPECT_EQ(sink.chunks[2], ":\n\n");
}

TEST(SnapshotEventStreamTest, AMissingFileSendsOnlyKeepAlivesUntilItAppears) {
    TempFolder folder;
    const auto path = folder / "state.json";
    CollectingSink sink(3);
    // Keep-alives are due at about 40 and 80 ms and the file appears at 100 ms. A check every 10
    // ms finds it before the third keep-alive at 120 ms, so changing one of these numbers can
    // change the expected order.
    const SnapshotStreamTiming timing{.check_interval = std::chrono::milliseconds(10),
                                      .keep_alive = std::chrono::milliseconds(40)};
    auto stream_then_create = [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // The timer lives in this coroutine's frame, which lasts until the stream ends; destroying
        // it earlier would cancel the wait. It shares the stream's executor, so it fires while the
        // stream is waiting.
        asio::steady_timer later(executor, std::chrono::milliseconds(100));
        later.async_wait([&path](boost::system::error_code) { testing::write_file(path, "{}"); });
        co_await snapshot_event_stream(path, std::make_shared<SnapshotCache>(), timing, sink);
    };
    run_coroutine(stream_then_create());
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[0], ":\n\n");
    EXPECT_EQ(sink.chunks[1], ":\n\n");
    EXPECT_EQ(sink.chunks[2], "event: snapshot\ndata: {}\n\n");
}

}  // namespace
}  // namespace zemvari::syncd
