/*
 * The scope guard: each cleanup is written once, where what it releases is
 * made, and runs when the scope is left on every way out, so that a host
 * error passing through leaves no host block or text behind. Header only;
 * the one class of the library.
 */
#ifndef KESTAL_GUARD_H
#define KESTAL_GUARD_H

#include <exception>

/*
 *     char* name = PART_ask_filename_of_part(part);
 *     scope_guard release_name([&] { SM_free(name); });
 *
 * A cleanup that raises when the scope is left normally passes its host error
 * on, as any host call would. On the way out with a host error a second one
 * cannot replace the first (C++ would end the process), so the first goes on;
 * so it does for a guard made inside a cleanup that runs on such a way out.
 * Cleanups test for what was not made yet (null), and release in the order
 * that the normal path needs.
 */
template <typename Cleanup>
class scope_guard {
public:
    explicit scope_guard(Cleanup cleanup) : cleanup_(cleanup), armed_(true) {}
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;

    /* Whether the scope is left with a host error is asked only when the
     * cleanup raises, so that a guard costs nothing on the normal path: an
     * error in flight besides the cleanup's own means the way out. */
    ~scope_guard() noexcept(false) {
        if (!armed_) return;
        armed_ = false;
        try {
            cleanup_();
        } catch (...) {
            if (std::uncaught_exceptions() > 0) return;
            throw;
        }
    }

    /* Cleans up now. A cleanup that raises stays due, so leaving the scope
     * tries it again (what a release that raised still holds). */
    void run() {
        if (!armed_) return;
        cleanup_();
        armed_ = false;
    }

    /* What the guard would release is kept: it has been handed on. */
    void dismiss() { armed_ = false; }

private:
    Cleanup cleanup_;
    bool armed_;
};

#endif
