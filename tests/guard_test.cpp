// The scope guard: a cleanup runs once on every way out; one that raises on
// a normal way out passes its error on, while on the way out with an error
// the first error goes on, also from a guard made inside such a cleanup.
#include <stdexcept>
#include <string>

#include "host_test.h"
#include "kestal_guard.h"

namespace {

class Guard : public HostTest {};

// A cleanup that counts its runs and raises when told to.
struct Cleanup {
    int runs = 0;
    bool raise = false;
    void operator()() {
        ++runs;
        if (raise) throw std::runtime_error("cleanup");
    }
};

// What leaves f, as text ("" when nothing does).
template <typename F>
std::string what_leaves(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(Guard, ACleanupRunsOnceOnEveryWayOut) {
    Cleanup normal, raised, dismissed, run_early;
    {
        scope_guard g([&] { normal(); });
    }
    EXPECT_EQ(what_leaves([&] {
                  scope_guard g([&] { raised(); });
                  throw std::runtime_error("first");
              }),
              "first");
    {
        scope_guard g([&] { dismissed(); });
        g.dismiss();
    }
    {
        scope_guard g([&] { run_early(); });
        g.run();
    }
    EXPECT_EQ(normal.runs, 1);
    EXPECT_EQ(raised.runs, 1);
    EXPECT_EQ(dismissed.runs, 0);
    EXPECT_EQ(run_early.runs, 1);
}

TEST_F(Guard, ACleanupThatRaisesOnANormalWayOutPassesItsErrorOn) {
    Cleanup c;
    c.raise = true;
    EXPECT_EQ(what_leaves([&] { scope_guard g([&] { c(); }); }), "cleanup");
    EXPECT_EQ(c.runs, 1);
}

TEST_F(Guard, OnTheWayOutWithAnErrorTheFirstGoesOn) {
    Cleanup c;
    c.raise = true;
    EXPECT_EQ(what_leaves([&] {
                  scope_guard g([&] { c(); });
                  throw std::runtime_error("first");
              }),
              "first");
    EXPECT_EQ(c.runs, 1);
}

// A cleanup running on the way out with an error holds a guard of its own,
// whose cleanup raises: the first error still goes on, and the rest of the
// outer cleanup still runs.
TEST_F(Guard, AGuardInsideACleanupOnTheWayOutKeepsTheFirstError) {
    Cleanup inner;
    inner.raise = true;
    bool outer_finished = false;
    EXPECT_EQ(what_leaves([&] {
                  scope_guard outer([&] {
                      {
                          scope_guard g([&] { inner(); });
                      }
                      outer_finished = true;
                  });
                  throw std::runtime_error("first");
              }),
              "first");
    EXPECT_EQ(inner.runs, 1);
    EXPECT_TRUE(outer_finished);
}

// A cleanup that raises inside run() stays due and is tried again when the
// scope is left.
TEST_F(Guard, ACleanupThatRaisesInRunStaysDue) {
    Cleanup c;
    c.raise = true;
    EXPECT_EQ(what_leaves([&] {
                  scope_guard g([&] { c(); });
                  try {
                      g.run();
                  } catch (const std::exception&) {
                      c.raise = false;
                  }
              }),
              "");
    EXPECT_EQ(c.runs, 2);
}

}  // namespace
