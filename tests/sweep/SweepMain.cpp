// velmor-sweep: the long forms of the fault sweeps, and the replay of one
// session.
//
//   velmor-sweep noise --sessions 1000 --rate 1e-5 --rate 1e-4 --rate 1e-3
//   velmor-sweep noise --scenario b4 --rate 1e-4 --seed 123 --verbose
//   velmor-sweep cuts --stride 97 --all-percents
//   velmor-sweep cut --scenario b3-starter --request 310 --percent 50 --verbose
//
// Exit code 0 when no session reported a success the panel does not bear
// out and every panel a cut left was reached by a later session (without the
// Starter forced); 1 otherwise; 2 on a bad command line.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "sweep/Sweep.h"

namespace {

using namespace velmor::sweep;

// Runs f(i) for i in 0..n-1 on `jobs` threads.
template <typename F>
void Parallel(std::size_t n, unsigned jobs, F f) {
    // Shared by the threads: the post-increment returns the old value atomically, so an index goes
    // to exactly one thread. A thread that finishes early takes the next index, which evens out
    // sessions of different length.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < n; i = next++) f(i);
    };
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works too: with 4 jobs three threads are
    // started, with 1 job none, and the indices then run in order.
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    // The workers hold references to next and f, so they must have ended before this function
    // returns. The joins also make their results visible to the caller.
    for (auto& t : threads) t.join();
}

void PrintLines(const std::vector<std::string>& lines) {
    for (const auto& l : lines) std::cout << "    | " << l << '\n';
}

// Goes through the whole list even after a bad reference, so one run shows every scenario whose
// clean session falls short. Both sweeps and the single cut stop with exit code 1 when this
// returns false, since their results are measured against these sessions.
bool CheckReferences(const std::vector<const Scenario*>& scenarios) {
    bool ok = true;
    for (const Scenario* s : scenarios) {
        const Reference& ref = ReferenceFor(*s);
        std::printf("scenario %-10s %s; clean session: exit code %d, %u requests, %.1f s of line time\n",
                    s->name.c_str(), s->what.c_str(), ref.exitCode, ref.requests, ref.virtualMs / 1000.0);
        if (!ref.problems.empty()) {
            ok = false;
            std::cout << "the clean session of " << s->name << " is not a complete update:\n";
            for (const auto& p : ref.problems) std::cout << "  " << p << '\n';
        }
    }
    return ok;
}

// Runs the same seeds at each rate, then tallies and prints on the calling thread. An ordinary
// failed session does not make the result 1: noise may stop a session, as long as it says so with
// a proper code and the panel can still be updated.
int Noise(const std::vector<const Scenario*>& scenarios, const std::vector<double>& rates, std::uint32_t sessions,
          std::uint32_t seed, unsigned jobs, bool verbose) {
    if (!CheckReferences(scenarios)) return 1;
    bool clean = true;
    std::uint64_t total = 0, totalFalse = 0;
    for (double rate : rates) {
        // Sized before the threads start, so each index writes its own element and no lock is
        // needed. The reports below then come in seed order whatever the number of jobs.
        std::vector<NoiseOutcome> outs(sessions);
        const auto t0 = std::chrono::steady_clock::now();
        Parallel(sessions, jobs, [&](std::size_t i) {
            // The scenario is picked by the seed and not by the index, so a seed replayed alone
            // meets the same scenario, given the same scenario list. With seven scenarios seed 1
            // takes entry 1, seed 7 entry 0 and seed 8 entry 1 again.
            const std::uint32_t s = seed + static_cast<std::uint32_t>(i);
            NoiseCase c{scenarios[s % scenarios.size()]->name, rate, s};
            outs[i] = RunNoiseCase(c);
        });
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::uint64_t completed = 0, failed = 0, falseSuccess = 0, badCode = 0, unrecovered = 0, convError = 0,
                      errors = 0, updaterWaits = 0, needless = 0;
        std::map<int, std::uint64_t> codes;
        for (const NoiseOutcome& o : outs) {
            errors += o.lineErrors;
            // The exit code carries the REG letter above its low byte, so the tally masks it off:
            // 0x4206, code 6 with letter 'B', counts under 6.
            ++codes[o.result.exitCode & 0xFF];
            if (o.verdict.completed) ++completed;
            else ++failed;
            if (o.result.conversionError) ++convError;
            updaterWaits += o.updaterWaits;
            needless += o.needlessStarterUpdate;
            // Three independent reasons, and a session can have several at once, so the counters
            // below may add up to more than the number of wrong sessions.
            const bool wrong = o.verdict.FalseSuccess() || o.verdict.badFailureCode || !o.recovered;
            falseSuccess += o.verdict.FalseSuccess();
            badCode += o.verdict.badFailureCode;
            unrecovered += !o.recovered;
            // A plain failure gets one line here. With verbose the block below prints it in full
            // instead, so no session is reported twice.
            if (!wrong && !verbose && !o.verdict.completed)
                std::cout << "failed " << o.c.scenario << " rate " << rate << " seed " << o.c.seed << ": exit code "
                          << o.result.exitCode << ", ended on \"" << o.result.lastTitle << "\" ("
                          << (o.result.lines.empty() ? "" : o.result.lines.back()) << ")"
                          << (o.updaterWaits ? "; the panel then booted into the updater: Starter forced" : "")
                          << '\n';
            if (wrong || verbose) {
                std::cout << (wrong ? "WRONG " : "") << o.c.scenario << " rate " << rate << " seed " << o.c.seed
                          << ": exit code " << o.result.exitCode << ", ended on \"" << o.result.lastTitle << "\", "
                          << o.lineErrors << " line errors\n";
                for (const auto& p : o.verdict.problems) std::cout << "  " << p << '\n';
                if (!o.recovered) std::cout << "  the clean session afterwards: " << o.recoveryProblem << '\n';
                std::cout << "  replay: " << ReplayCommand(o.c) << '\n';
                if (verbose) PrintLines(o.result.lines);
            }
        }
        total += sessions;
        totalFalse += falseSuccess;
        // Latches: once a rate has shown a wrong session, later good rates cannot turn the result
        // back.
        clean = clean && falseSuccess == 0 && badCode == 0 && unrecovered == 0;
        std::printf("noise %-7g sessions %u completed %llu (%.2f %%) failed %llu false-successes %llu "
                    "bad-failure-codes %llu not-recovered %llu updater-waits %llu needless-Starter-updates %llu "
                    "conversion-ERROR-shown %llu line-errors %llu (%.1f s)\n",
                    rate, sessions, static_cast<unsigned long long>(completed), 100.0 * completed / sessions,
                    static_cast<unsigned long long>(failed), static_cast<unsigned long long>(falseSuccess),
                    static_cast<unsigned long long>(badCode), static_cast<unsigned long long>(unrecovered),
                    static_cast<unsigned long long>(updaterWaits), static_cast<unsigned long long>(needless),
                    static_cast<unsigned long long>(convError), static_cast<unsigned long long>(errors), secs);
        std::printf("  exit codes:");
        for (const auto& [code, n] : codes) std::printf(" %d x%llu", code, static_cast<unsigned long long>(n));
        std::printf("\n");
        // Pushes the finished rate out before the next one starts, since a long run with its
        // output in a pipe or file would otherwise hold it in the buffer.
        std::fflush(stdout);
    }
    // Sums false successes alone, while the exit code also depends on bad failure codes and panels
    // not recovered. The total can read 0 and the exit code still be 1.
    std::printf("noise total: %llu sessions, %llu false successes\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(totalFalse));
    return clean ? 0 : 1;
}

void PrintCut(const CutOutcome& o, bool lines) {
    // The opcode is cast to int so that a byte type prints as a number and not as a character.
    // std::hex stays set on the stream, hence std::dec before the percentage.
    std::cout << o.c.scenario << " request " << o.c.request << " (" << o.cut.where << ", opcode 0x" << std::hex
              << static_cast<int>(o.cut.opcode) << std::dec << ", " << (o.cut.percent < 0 ? -1 : o.cut.percent)
              << " %) on \"" << o.stage << "\": " << CutEndName(o.end) << "; " << o.cut.effect
              << "; cut session exit code " << o.cutSessionCode << ", then";
    for (int c : o.recoveryCodes) std::cout << ' ' << c;
    if (!o.detail.empty()) std::cout << "; " << o.detail;
    std::cout << '\n';
    for (const auto& f : o.falseSuccesses) std::cout << "  FALSE SUCCESS: " << f << '\n';
    if (o.settingsDiffer) std::cout << "  settings differ from a clean update\n";
    if (o.fskChanged) std::cout << "  FSK values changed\n";
    std::cout << "  replay: " << ReplayCommand(o.c) << '\n';
    if (lines)
        for (std::size_t i = 0; i < o.log.size(); ++i) {
            std::cout << "  session " << i + 1 << ":\n";
            PrintLines(o.log[i]);
        }
}

int Cuts(const std::vector<const Scenario*>& scenarios, long stride, long offset, bool allPercents, bool fromStart,
         unsigned jobs, bool verbose) {
    if (!CheckReferences(scenarios)) return 1;
    std::vector<CutCase> cases;
    for (const Scenario* s : scenarios) {
        const Reference& ref = ReferenceFor(*s);
        const long n = static_cast<long>(ref.opcodes.size());
        auto add = [&](long request, std::size_t k) {
            const auto percents = CutPercents(ref.opcodes[static_cast<std::size_t>(request - 1)]);
            if (allPercents) {
                for (int p : percents) cases.push_back({s->name, request, p});
            } else {
                cases.push_back({s->name, request, percents[k % percents.size()]});
            }
        };
        // A Starter update: every request of it.
        const auto range = StarterUpdateRange(ref);
        if (range) {
            const long first = fromStart ? 1 : range->first;
            for (long r = first; r <= range->second; ++r) add(r, static_cast<std::size_t>(r));
        }
        // The whole session: every stride-th request, and every request of
        // the stages that have only a few (the sector erases, the ST option,
        // erase and blank check steps, the final restart), and of the
        // settings conversions (a byte and its page sum are written by
        // separate requests: a cut between them is one request wide), of the
        // communication codes restart and of the Starter area check before
        // the restart.
        const std::set<std::string> fewRequests = {"FLASH erasing", "ST options", "ST erasing", "ST blank checking",
                                                   "Restarting panel", "Settings format conversion",
                                                   "Communication codes restart"};
        const auto areaCheck = StarterAreaCheckRange(ref);
        std::size_t k = 0;
        for (long r = 1; r <= n; ++r) {
            if (range && r >= (fromStart ? 1 : range->first) && r <= range->second) continue;
            const bool sampled = r > offset && (r - offset - 1) % stride == 0;
            const bool inAreaCheck = areaCheck && r >= areaCheck->first && r <= areaCheck->second;
            if (sampled || inAreaCheck || fewRequests.count(ref.stages[static_cast<std::size_t>(r - 1)])) add(r, k++);
        }
    }
    std::vector<CutOutcome> outs(cases.size());
    const auto t0 = std::chrono::steady_clock::now();
    Parallel(cases.size(), jobs, [&](std::size_t i) { outs[i] = RunCutCase(cases[i]); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::map<CutEnd, std::uint64_t> ends;
    std::uint64_t falseSuccess = 0, cutCompleted = 0, settings = 0, fsk = 0;
    std::map<std::string, std::uint64_t> byStage;
    for (const CutOutcome& o : outs) {
        ++ends[o.end];
        falseSuccess += o.falseSuccesses.size();
        if (o.end == CutEnd::NoCut) continue;
        ++byStage[o.stage];
        const int low = o.cutSessionCode & 0xFF;
        if (low == 5 || low == 6) ++cutCompleted;
        settings += o.settingsDiffer;
        fsk += o.fskChanged;
        const bool notable = !o.falseSuccesses.empty() || o.end != CutEnd::Recovered || o.settingsDiffer || o.fskChanged;
        if (notable || verbose) PrintCut(o, verbose);
    }
    const std::uint64_t unexpected =
        ends[CutEnd::Unrecoverable] + ends[CutEnd::UpdaterWaits] + ends[CutEnd::StarterBroken];
    std::printf("cuts %zu (%.1f s): cut session still completed right %llu, recovered %llu, "
                "updater waits (Starter forced) %llu, Starter area broken %llu, unreachable in all %llu, no cut %llu, "
                "false successes %llu, settings differ after recovery %llu, FSK changed %llu\n",
                cases.size(), secs, static_cast<unsigned long long>(cutCompleted),
                static_cast<unsigned long long>(ends[CutEnd::Recovered]),
                static_cast<unsigned long long>(ends[CutEnd::UpdaterWaits]),
                static_cast<unsigned long long>(ends[CutEnd::StarterBroken]),
                static_cast<unsigned long long>(unexpected), static_cast<unsigned long long>(ends[CutEnd::NoCut]),
                static_cast<unsigned long long>(falseSuccess), static_cast<unsigned long long>(settings),
                static_cast<unsigned long long>(fsk));
    std::printf("  cuts by status line:");
    for (const auto& [stage, n] : byStage) std::printf(" \"%s\" %llu;", stage.c_str(), static_cast<unsigned long long>(n));
    std::printf("\n");
    return falseSuccess == 0 && unexpected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Whole unattended sessions against the in-process panel under line noise and power cuts"};
    app.require_subcommand(1);
    std::vector<std::string> scenarioNames;
    unsigned jobs = 1;
    bool verbose = false;
    auto common = [&](CLI::App* sub) {
        sub->add_option("--scenario", scenarioNames, "scenario (repeatable): " + ScenarioNames());
        sub->add_option("--jobs", jobs, "threads")->check(CLI::Range(1u, 64u));
        sub->add_flag("--verbose", verbose, "print every session with its status list");
    };

    std::vector<double> rates;
    std::uint32_t sessions = 1, seed = 1;
    auto* noise = app.add_subcommand("noise", "sessions under line noise; the scenario follows from the seed unless given");
    noise->add_option("--rate", rates, "errors per byte in each direction (repeatable)")->required()
        ->check(CLI::Range(0.0, 0.1));
    noise->add_option("--sessions", sessions, "sessions per rate")->check(CLI::Range(1u, 10000000u));
    noise->add_option("--seed", seed, "seed of the first session; the next ones count up");
    common(noise);

    long stride = 97, offset = 0, request = 0;
    int percent = -1;
    bool allPercents = false, fromStart = false;
    auto* cuts = app.add_subcommand("cuts", "power cuts at every request of each Starter update, of the erase, "
                                            "the ST erase steps, the codes restart, the Starter area check and the "
                                            "restart, and at every stride-th request of each session");
    cuts->add_option("--stride", stride, "cut every this many requests")->check(CLI::Range(1L, 1000000L));
    cuts->add_option("--offset", offset, "first cut after this many requests")->check(CLI::Range(0L, 1000000L));
    cuts->add_flag("--all-percents", allPercents, "every share of the work at each cut, not one in turn");
    cuts->add_flag("--from-start", fromStart, "Starter update scenarios: every request from the first, "
                                               "identification included");
    common(cuts);

    auto* cut = app.add_subcommand("cut", "one power cut, replayed");
    cut->add_option("--request", request, "valid request the power goes in")->required()->check(CLI::Range(1L, 100000000L));
    cut->add_option("--percent", percent, "share of its work done (-1: before it)")->check(CLI::Range(-1, 100));
    common(cut);
    cut->get_option("--scenario")->required();

    CLI11_PARSE(app, argc, argv);

    std::vector<const Scenario*> scenarios;
    for (const auto& n : scenarioNames) {
        const Scenario* s = FindScenario(n);
        if (!s) {
            std::cerr << "no scenario \"" << n << "\"; there are: " << ScenarioNames() << '\n';
            return 2;
        }
        scenarios.push_back(s);
    }
    if (scenarios.empty())
        for (const Scenario& s : Scenarios()) scenarios.push_back(&s);

    if (*noise) return Noise(scenarios, rates, sessions, seed, jobs, verbose);
    if (*cuts) return Cuts(scenarios, stride, offset, allPercents, fromStart, jobs, verbose);
    if (!CheckReferences(scenarios)) return 1;
    const CutOutcome o = RunCutCase({scenarios.front()->name, request, percent});
    PrintCut(o, verbose);
    const bool ok = o.falseSuccesses.empty() && o.end != CutEnd::Unrecoverable;
    return ok ? 0 : 1;
}
