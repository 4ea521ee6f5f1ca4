// Guards of the sign-in against guessing and flooding, free of any networking:
// - SigninGuard: the slow-down and lockout of failed sign-ins (wrong password, wrong user key,
//   unknown user, refused registration). Failures are counted per address (never per port, so
//   a new connection per attempt gains nothing), per address and account, and per account.
//   The waits of an address, and of an address and account, are served one after another (each
//   attempt books the next slot, and an attempt at an account counts before it is checked),
//   so parallel connections gain nothing either; a wait that
//   would reach past the queue limit, or a count past its lockout, refuses the attempt
//   unchecked. The account's own count only slows down and caps low, so guessing from other
//   addresses never locks the owner out. A count is forgotten one window after its last
//   failure.
// - LogLimit: at most a few lines per period for one kind of line (failed sign-ins, refused
//   connections), the rest counted and reported in one line.
// Both run on the platform clock (platform/clock.h): tests drive them with the virtual clock.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace wf::server {

// One curve of the slow-down: `free` failures cost nothing, then the wait starts at base_ms and
// doubles per failure up to cap_ms; `lockout` failures (0: never) refuse every attempt until
// the window has passed.
struct FailureCurve {
  int free = 0;
  int base_ms = 0;
  int cap_ms = 0;
  int lockout = 0;
};

struct SigninPolicy {
  FailureCurve address{10, 250, 8000, 400};
  FailureCurve address_account{3, 500, 8000, 40};
  FailureCurve account{20, 250, 2000, 0};  // never a lockout: the owner keeps a way in
  int64_t window_ms = 15 * 60 * 1000;      // a count lives this long after its last failure
  int64_t queue_max_ms = 30 * 1000;        // a booked wait longer than this refuses the attempt
  size_t max_entries = 50000;              // memory bound (a few MB) under a flood of names
};

enum class GateVerdict { kCheck, kRefuse };

struct Gate {
  GateVerdict verdict = GateVerdict::kCheck;
  int delay_ms = 0;  // wait this long before checking (kCheck)
};

class SigninGuard {
 public:
  explicit SigninGuard(SigninPolicy policy = {}) : policy_(policy) {}
  // Before a sign-in attempt from `address` at `account` (an e-mail or a user id as text;
  // empty when the attempt names none). An attempt let through books its slot; against the
  // account it counts as a failure at once, so that a burst of parallel guesses is counted
  // before any of them is checked.
  Gate admit(const std::string& address, const std::string& account);
  // The attempt failed: the address counts it, and its next attempt waits from now.
  void failed(const std::string& address, const std::string& account);
  // A good password or key: the attempt is given back to the account's count, and the count
  // of this address and account is cleared.
  void succeeded(const std::string& address, const std::string& account);
  size_t entries() const;
  const SigninPolicy& policy() const { return policy_; }

 private:
  struct Entry {
    int count = 0;
    double last_ms = 0;  // the last failure
    double next_ms = 0;  // the next free slot of an address's (or address and account's) attempts
  };
  Entry* find(const std::string& key, double now);
  void forget_stale(double now);

  SigninPolicy policy_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Lines of one kind: at most `lines` per `period_ms`; the lines left out are counted and
// reported by the first line of a later period.
class LogLimit {
 public:
  LogLimit(int lines, int period_ms) : lines_(lines), period_ms_(period_ms) {}
  // True when the line may be written; *left_out receives how many lines were left out since
  // the last written one (to report with it).
  bool allow(int64_t* left_out);

 private:
  int lines_;
  int period_ms_;
  std::mutex mutex_;
  double period_start_ = -1e18;
  int written_ = 0;
  int64_t left_out_ = 0;
};

}  // namespace wf::server
