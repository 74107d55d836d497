// Reads and writes a ~1 MiB state.json with our strict reader and writer, nlohmann-json and
// simdjson (DOM), and prints each median and the ratios. Each reader builds the same record;
// the bare DOM parses, which build none, are timed and labelled apart. skip_strict reads the
// same file as a record that knows none of its members, so every byte takes the skip path.
//
//   usage_state_bench [--benchmark_repetitions=N] [other Google Benchmark flags]
//   usage_state_bench --iterations=N   # N iterations of each, once: for counting instructions

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage_state_from_dom.h"
#include "usage_state_sample.h"
#include "zemvari/core/usage_state.h"
#include "zemvari/json/reader.h"

// A record none of whose members stands in state.json.
struct NoMember {
    std::optional<bool> absent;
};

constexpr auto json_schema(zemvari::json::SchemaOf<NoMember>) {
    return zemvari::json::record<NoMember>("NoMember",
                                           zemvari::json::field<&NoMember::absent>("absent"));
}

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;

// Out of line, so that an instruction count can be taken of it alone.
[[gnu::noinline]] bool skip_every_member(std::string_view bytes) {
    return zemvari::json::read<NoMember>(bytes).has_value();
}

// The same file for every benchmark: the sample written pretty-printed, as a producer would.
struct Fixture {
    zemvari::core::ProviderStoreState state;
    std::string bytes;
    simdjson::padded_string padded;
    nlohmann::json document;

    Fixture() {
        state = zemvari::bench::sample_snapshot(kTargetBytes * 3 / 4);
        bytes = nlohmann::json::parse(zemvari::core::serialize_provider_store(state)).dump(2);
        padded = simdjson::padded_string(bytes);
        document = nlohmann::json::parse(bytes);
        // Every reader must build the sample's record before any of them is timed.
        const auto strict = zemvari::core::parse_provider_store_state(bytes);
        require(strict.has_value() && *strict == state, "our reader",
                strict ? "different record" : strict.error());
        require(skip_every_member(bytes), "our reader", "skipping every member fails");
        require(zemvari::bench::record_from_nlohmann(document) == state, "nlohmann-json",
                "different record");
        simdjson::dom::parser parser;
        const auto simd = zemvari::bench::record_from_simdjson(parser.parse(padded).value());
        require(simd.has_value() && *simd == state, "simdjson",
                simd ? "different record" : simd.error());
        std::printf("all three readers build the sample's record\n");
    }

    static void require(bool same, const char* reader, const std::string& why) {
        if (same) return;
        std::fprintf(stderr, "%s does not read the sample back: %s\n", reader, why.c_str());
        std::exit(1);
    }
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes.size()));
}

// The parsed value is destroyed outside the timed region: freeing a tree is not parsing.
template <class Parse>
void time_parse(benchmark::State& state, Parse parse) {
    for (auto _ : state) {
        auto value = parse();
        benchmark::DoNotOptimize(value);
        state.PauseTiming();
        { auto discarded = std::move(value); }
        state.ResumeTiming();
    }
    set_bytes(state);
}

void read_strict(benchmark::State& state) {
    time_parse(state, [] { return zemvari::core::parse_provider_store_state(fixture().bytes); });
}

void skip_strict(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(skip_every_member(fixture().bytes));
    set_bytes(state);
}

// The floor for any reader that builds the record: a deep copy of it.
void copy_record(benchmark::State& state) {
    time_parse(state, [] { return fixture().state; });
}

void read_nlohmann_record(benchmark::State& state) {
    time_parse(state, [] {
        return zemvari::bench::record_from_nlohmann(nlohmann::json::parse(fixture().bytes));
    });
}

void read_simdjson_record(benchmark::State& state) {
    simdjson::dom::parser parser;  // reused across iterations, as simdjson intends
    time_parse(state, [&parser] {
        return zemvari::bench::record_from_simdjson(parser.parse(fixture().padded).value());
    });
}

// Bare parses: the DOM only, no record built.
void bare_parse_nlohmann(benchmark::State& state) {
    time_parse(state, [] { return nlohmann::json::parse(fixture().bytes); });
}

void bare_parse_simdjson(benchmark::State& state) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto document = parser.parse(fixture().padded);
        if (document.error()) state.SkipWithError("simdjson refused the sample");
        benchmark::DoNotOptimize(document);
    }
    set_bytes(state);
}

void write_strict(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = zemvari::core::serialize_provider_store(fixture().state);
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state);
}

void write_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = fixture().document.dump();
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state);
}

// Console output as usual, and the median real time of each benchmark kept by name.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds, or 0 when the benchmark did not run.
    double median(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? 0 : found->second;
    }

  private:
    std::map<std::string, double> medians_;  // seconds
};

void print_ratio(const MedianReporter& reporter, const char* ours, const char* theirs,
                 const char* goal) {
    const double a = reporter.median(ours);
    const double b = reporter.median(theirs);
    if (a <= 0 || b <= 0) return;
    std::printf("  %-20s %9.3f ms   %-20s %9.3f ms   %s is %.2fx of %s's time   (%s)\n", ours,
                a * 1e3, theirs, b * 1e3, ours, a / b, theirs, goal);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // A fixed count of iterations and a single repetition, the same in every run.
    constexpr std::string_view kIterations = "--iterations=";
    benchmark::IterationCount iterations = 0;
    for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
        if (!std::string_view(*arg).starts_with(kIterations)) continue;
        iterations = std::strtoll(*arg + kIterations.size(), nullptr, 10);
        args.erase(arg);
        break;
    }
    std::string repetitions =
        iterations > 0 ? "--benchmark_repetitions=1" : "--benchmark_repetitions=15";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Repetitions of all benchmarks interleaved, so a busy machine slows each of them alike.
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions.data(), aggregates.data(), interleaving.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    std::printf("state.json sample: %zu bytes, %zu providers, %zu renewals\n",
                fixture().bytes.size(), fixture().state.providers.size(),
                fixture().state.recent_limit_renewals.size());
    using Body = void (*)(benchmark::State&);
    const std::pair<const char*, Body> benchmarks[] = {
        {"read_strict", read_strict},
        {"skip_strict", skip_strict},
        {"read_nlohmann_record", read_nlohmann_record},
        {"read_simdjson_record", read_simdjson_record},
        {"copy_record", copy_record},
        {"bare_parse_nlohmann", bare_parse_nlohmann},
        {"bare_parse_simdjson", bare_parse_simdjson},
        {"write_strict", write_strict},
        {"write_nlohmann", write_nlohmann}};
    for (const auto& [name, body] : benchmarks) {
        auto* registered = benchmark::RegisterBenchmark(name, body)->Unit(benchmark::kMillisecond);
        if (iterations > 0) registered->Iterations(iterations);
    }

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMedians and ratios (time of ours / time of theirs):\n");
    std::printf("  the same work, each builds the record:\n");
    print_ratio(reporter, "read_strict", "read_nlohmann_record", "goal: at most 0.50");
    print_ratio(reporter, "read_strict", "read_simdjson_record", "goal: at most 1.50");
    print_ratio(reporter, "skip_strict", "read_strict", "for information");
    print_ratio(reporter, "write_strict", "write_nlohmann", "for information");
    std::printf("  against bare parses, which build no record:\n");
    print_ratio(reporter, "read_strict", "bare_parse_nlohmann", "bare parse");
    print_ratio(reporter, "read_strict", "bare_parse_simdjson", "bare parse");
    print_ratio(reporter, "copy_record", "bare_parse_simdjson", "building the record alone");
    return 0;
}
