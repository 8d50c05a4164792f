// First-fit matching: the in-order pass and the lookup by key choose exactly
// the pairs that trying every candidate in index order chooses (the matcher
// as it was, kept as the oracle), on random lists whose elements lie close
// together, within and just beyond the tolerance, with NaN, infinities and
// -0 among them, at tolerances above, at and below 0; and long lists in
// another order cost about their length in element tests.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"
#include "kestal_ann.h"
#include "kestal_match.h"
#include "kestal_rec.h"
#include "library_records.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

class Match : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        use_print_fn();
        hostsim::load(hostsim::Part());
        (void)ann_tolerance();  // the customer default read, as in any check after the first
    }
    void TearDown() override {
        match_quadratic = false;
        match_lookup_min = saved_lookup_min_;
        HostTest::TearDown();
    }

    // What a check gave: its answer and every text it printed.
    struct Outcome {
        bool equal;
        std::string texts;
        bool operator==(const Outcome& o) const { return equal == o.equal && texts == o.texts; }
    };

    // Runs check once with the oracle and once with every faster path on
    // (lookup even for the shortest lists); both must give the same.
    template <class F>
    void expect_same(F&& check) {
        auto run = [&](bool oracle) {
            match_quadratic = oracle;
            match_lookup_min = oracle ? saved_lookup_min_ : 1;
            printed().clear();
            Outcome o;
            o.equal = check();
            for (const auto& p : printed()) o.texts += p.second + "\n";
            return o;
        };
        const Outcome expected = run(true);
        const Outcome got = run(false);
        EXPECT_EQ(got.equal, expected.equal);
        EXPECT_EQ(got.texts, expected.texts);
        ++(expected.equal ? equal_cases_ : unequal_cases_);
    }

    int equal_cases_ = 0, unequal_cases_ = 0;
    const int saved_lookup_min_ = match_lookup_min;
};

ann_data_s annotation() {
    ann_data_s ann = {};
    ann.tag = 101;
    ann.type = 25;
    ann.subtype = 1;
    return ann;
}

// Values on a lattice a fraction of the tolerance apart, so that pairs lie
// within, exactly at and just beyond it; now and then a NaN, an infinity, -0.
struct Values {
    std::mt19937_64 rng;
    double step;  // a quarter of the tolerance, or 0.01 when it is not positive
    explicit Values(uint64_t seed, double t)
        : rng(seed), step(t > 0 && std::isfinite(t) ? t / 4 : 0.01) {}
    double any() {
        switch (rng() % 40) {
        case 0: return NaN;
        case 1: return Inf;
        case 2: return -Inf;
        case 3: return -0.0;
        case 4: return 0.0;
        default: return static_cast<double>(static_cast<int>(rng() % 9)) * step;
        }
    }
    // value moved by 0, a step, the tolerance (4 steps), or just beyond it.
    double near(double value) {
        switch (rng() % 6) {
        case 0: return value;
        case 1: return value + step;
        case 2: return value - 4 * step;
        case 3: return value + 4 * step * (1 + 1e-9);
        case 4: return std::nextafter(value + 4 * step, Inf);
        default: return any();
        }
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
};

// A current list: the recorded one shuffled, with some values moved.
template <class T, class Move>
std::vector<T> shuffled(std::vector<T> list, Values& v, Move move) {
    for (std::size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[v.below(i)]);
    for (T& element : list) {
        if (v.below(3) == 0) move(element);
    }
    return list;
}

// The scale factors that give tolerances (0.05 times them, as floats) above,
// at and below 0, tiny, and not a finite number.
const double kScales[] = {1.0, 0.25, 0.0, -1.0, 1e-42, 1e39, NaN};

TEST_F(Match, EdlinesAndLinesChooseWhatTheOracleChooses) {
    for (double scale : kScales) {
        hostsim::set_scale(scale);
        const double t = ann_tolerance();
        SCOPED_TRACE("scale " + std::to_string(scale));
        for (uint64_t seed = 1; seed <= 150; ++seed) {
            Values v(seed, t);
            const int lines = 1 + static_cast<int>(v.below(6));
            std::vector<std::vector<ann_edline_s>> a_edlines(lines), b_edlines;
            std::vector<int> types(lines);
            for (int i = 0; i < lines; ++i) {
                types[i] = static_cast<int>(v.below(2));
                const int n = static_cast<int>(v.below(7));
                for (int k = 0; k < n; ++k)
                    a_edlines[i].push_back({v.any(), v.any(), v.any(), v.any()});
            }
            // Current lines: shuffled, each one's edlines shuffled, some turned
            // end for end, some values moved.
            std::vector<int> order(lines);
            for (int i = 0; i < lines; ++i) order[i] = i;
            order = shuffled(order, v, [](int&) {});
            for (int i : order) {
                std::vector<ann_edline_s> e = shuffled(a_edlines[i], v, [&](ann_edline_s& x) {
                    double* f[4] = {&x.start_x, &x.start_y, &x.end_x, &x.end_y};
                    *f[v.below(4)] = v.near(*f[v.below(4)]);
                });
                for (ann_edline_s& x : e) {
                    if (v.below(2)) x = {x.end_x, x.end_y, x.start_x, x.start_y};
                }
                b_edlines.push_back(e);
            }
            std::vector<ann_line_s> a(lines), b(lines);
            for (int i = 0; i < lines; ++i) {
                a[i] = {types[i], static_cast<int>(a_edlines[i].size()), a_edlines[i].data()};
                b[i] = {types[order[i]], static_cast<int>(b_edlines[i].size()),
                        b_edlines[i].data()};
            }
            const ann_data_s ann = annotation();
            for (bool check_type : {false, true}) {
                expect_same([&] {
                    return ann_lines_equal(&ann, nullptr, check_type, lines, a.data(), lines,
                                           b.data());
                });
            }
            // One line's edlines against another's of the same count.
            for (int i = 0; i < lines; ++i) {
                ann_line_s other = {0, a[i].edline_count, b_edlines[0].data()};
                if (b[0].edline_count != a[i].edline_count) continue;
                expect_same([&] { return ann_edlines_equal(&a[i], &other); });
            }
        }
    }
    // Both answers occur often enough to mean something.
    EXPECT_GT(equal_cases_, 300);
    EXPECT_GT(unequal_cases_, 300);
}

TEST_F(Match, ArcsTerminatorsAndTextsChooseWhatTheOracleChooses) {
    const char* const words[] = {"", "A", "B", "ab"};
    for (double scale : kScales) {
        hostsim::set_scale(scale);
        SCOPED_TRACE("scale " + std::to_string(scale));
        for (uint64_t seed = 1; seed <= 150; ++seed) {
            Values v(seed, ann_tolerance());
            const int n = 1 + static_cast<int>(v.below(12));
            std::vector<ann_arc_s> arcs(n);
            std::vector<ann_point_s> points(n);
            std::vector<std::string> strings(n);
            std::vector<char*> line_of(n);
            std::vector<ann_text_s> texts(n);
            for (int i = 0; i < n; ++i) {
                arcs[i] = {v.any(), v.any(), v.any(), v.any(), v.any()};
                points[i] = {v.any(), v.any(), v.any()};
                strings[i] = words[v.below(4)];
            }
            for (int i = 0; i < n; ++i) {
                line_of[i] = &strings[i][0];
                const bool no_line = v.below(5) == 0;
                texts[i] = {static_cast<int>(v.below(2)),
                            1,
                            1,
                            7,
                            0.0001 * static_cast<double>(v.below(3)),
                            no_line ? 0 : 1,
                            no_line ? nullptr : &line_of[i]};
            }
            std::vector<ann_arc_s> arcs_b = shuffled(arcs, v, [&](ann_arc_s& x) {
                double* f[5] = {&x.center_x, &x.center_y, &x.radius, &x.start_angle, &x.end_angle};
                *f[v.below(5)] = v.near(*f[v.below(5)]);
            });
            std::vector<ann_point_s> points_b = shuffled(points, v, [&](ann_point_s& x) {
                double* f[3] = {&x.x, &x.y, &x.z};
                *f[v.below(3)] = v.near(*f[v.below(3)]);
            });
            std::vector<ann_text_s> texts_b = shuffled(texts, v, [&](ann_text_s& x) {
                x.char_size += 0.00005 * static_cast<double>(v.below(3));
            });
            const ann_data_s ann = annotation();
            expect_same(
                [&] { return ann_arcs_equal(&ann, nullptr, n, arcs.data(), n, arcs_b.data()); });
            expect_same([&] {
                return ann_terminators_equal(&ann, nullptr, n, points.data(), n, points_b.data());
            });
            expect_same(
                [&] { return ann_texts_equal(&ann, nullptr, n, texts.data(), n, texts_b.data()); });
        }
    }
    EXPECT_GT(equal_cases_, 300);
    EXPECT_GT(unequal_cases_, 300);
}

TEST_F(Match, RecordSetsChooseWhatTheOracleChooses) {
    for (float tolerance : {0.1f, 0.0f, -1.0f}) {
        KESTAL_set_real_tolerance(tolerance);
        for (uint64_t seed = 1; seed <= 200; ++seed) {
            Values v(seed, tolerance);
            const int n = 1 + static_cast<int>(v.below(8));
            std::vector<std::vector<double>> reals(n);
            std::vector<std::vector<int>> ints(n);
            std::vector<entity_record_s> a(n);
            for (int i = 0; i < n; ++i) {
                reals[i] = {v.any(), v.any()};
                ints[i] = {static_cast<int>(v.below(2))};
                a[i] = {201852512, 1, 2, 0, ints[i].data(), reals[i].data(), nullptr};
            }
            std::vector<std::vector<double>> reals_b = reals;
            std::vector<entity_record_s> b = a;
            for (int i = 0; i < n; ++i) {
                reals_b[i][v.below(2)] = v.near(reals_b[i][0]);
                b[i].reals = reals_b[i].data();
            }
            b = shuffled(b, v, [](entity_record_s&) {});
            expect_same([&] { return record_sets_equal(a.data(), n, b.data(), n); });
        }
    }
    KESTAL_set_real_tolerance(0.1f);
}

// ---------------------------------------------------------------- cost

// Element tests to match one line of n edlines against the same edlines
// reversed and turned end for end, and n one-edline lines (a crosshatch)
// against the same lines reversed.
unsigned long long edline_tests(int n) {
    std::vector<ann_edline_s> a, b;
    for (int k = 0; k < n; ++k) a.push_back({1.0 * k, 0.0, k + 0.5, 0.25});
    for (int k = n - 1; k >= 0; --k)
        b.push_back({a[k].end_x, a[k].end_y, a[k].start_x, a[k].start_y});
    ann_line_s la = {0, n, a.data()}, lb = {0, n, b.data()};
    const unsigned long long before = match_test_count;
    EXPECT_TRUE(ann_edlines_equal(&la, &lb));
    return match_test_count - before;
}

unsigned long long hatch_line_tests(int n) {
    std::vector<ann_edline_s> a, b;
    for (int k = 0; k < n; ++k) a.push_back({0.0, 2.0 * k, 50.0 + 2.0 * k, 0.0});
    for (int k = n - 1; k >= 0; --k)
        b.push_back({a[k].end_x, a[k].end_y, a[k].start_x, a[k].start_y});
    std::vector<ann_line_s> la, lb;
    for (int k = 0; k < n; ++k) {
        la.push_back({0, 1, &a[k]});
        lb.push_back({0, 1, &b[k]});
    }
    const ann_data_s ann = annotation();
    const unsigned long long before = match_test_count;
    EXPECT_TRUE(ann_lines_equal(&ann, nullptr, false, n, la.data(), n, lb.data()));
    return match_test_count - before;
}

TEST_F(Match, ListsInAnotherOrderCostAboutTheirLength) {
    for (auto tests : {edline_tests, hatch_line_tests}) {
        const unsigned long long small = tests(1000), large = tests(16000);
        // Trying every candidate would take (n^2)/2 tests, 256 times more.
        EXPECT_LT(large, 20 * small) << small << " then " << large;
        EXPECT_LT(large, 3u * 16000u) << small << " then " << large;
    }
    // In order, every element is tested once (and the line holding them once).
    std::vector<ann_edline_s> e;
    for (int k = 0; k < 5000; ++k) e.push_back({1.0 * k, 0.0, k + 0.5, 0.25});
    ann_line_s line = {0, 5000, e.data()};
    const unsigned long long before = match_test_count;
    EXPECT_TRUE(ann_edlines_equal(&line, &line));
    EXPECT_EQ(match_test_count - before, 5001u);
}

}  // namespace
