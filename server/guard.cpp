// The sign-in guard's counts and slots, and the log limiter (see guard.h).
#include "server/guard.h"

#include <algorithm>

#include "platform/clock.h"

namespace wf::server {
namespace {

// The wait that `count` failures cost on this curve.
int step_ms(const FailureCurve& curve, int count) {
  if (count <= curve.free || curve.base_ms <= 0) return 0;
  int shift = std::min(count - curve.free - 1, 20);
  int64_t ms = static_cast<int64_t>(curve.base_ms) << shift;
  return static_cast<int>(std::min<int64_t>(ms, curve.cap_ms));
}

std::string address_key(const std::string& address) { return "a " + address; }
std::string pair_key(const std::string& address, const std::string& account) {
  return "p " + address + " " + account;
}
std::string account_key(const std::string& account) { return "x " + account; }

}  // namespace

SigninGuard::Entry* SigninGuard::find(const std::string& key, double now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  if (now - it->second.last_ms > static_cast<double>(policy_.window_ms)) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void SigninGuard::forget_stale(double now) {
  if (entries_.size() < policy_.max_entries) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last_ms > static_cast<double>(policy_.window_ms))
      it = entries_.erase(it);
    else
      ++it;
  }
  // Still full within one window: a flood of addresses. Memory stays bounded; the counts
  // start again.
  if (entries_.size() >= policy_.max_entries) entries_.clear();
}

Gate SigninGuard::admit(const std::string& address, const std::string& account) {
  const double now = platform::precise_ms();
  std::lock_guard lock(mutex_);
  Gate gate;
  const std::string serial_keys[2] = {address_key(address),
                                      account.empty() ? std::string() : pair_key(address, account)};
  const FailureCurve* serial_curves[2] = {&policy_.address, &policy_.address_account};
  double wait = 0;
  for (int i = 0; i < 2; ++i) {
    if (serial_keys[i].empty()) continue;
    Entry* e = find(serial_keys[i], now);
    if (!e) continue;
    const FailureCurve& curve = *serial_curves[i];
    if (curve.lockout > 0 && e->count >= curve.lockout) {
      gate.verdict = GateVerdict::kRefuse;
      return gate;
    }
    if (step_ms(curve, e->count) > 0) wait = std::max(wait, std::max(now, e->next_ms) - now);
  }
  if (wait > static_cast<double>(policy_.queue_max_ms)) {
    gate.verdict = GateVerdict::kRefuse;
    return gate;
  }
  // The account's own count: a wait after its last failure, never booked, never a refusal.
  Entry* own = account.empty() ? nullptr : find(account_key(account), now);
  if (own) wait = std::max(wait, own->last_ms + step_ms(policy_.account, own->count) - now);
  // Slots: every attempt let through books the next one of its address (and of its address
  // and account) once that count has a step. Against one account an attempt counts at once,
  // as a failure until it succeeds (succeeded() gives it back), so that a burst of parallel
  // guesses is counted before any of them has been checked. The address counts only failures:
  // many machines behind one address sign in at the same moment without slowing each other.
  forget_stale(now);
  for (int i = 0; i < 2; ++i) {
    if (serial_keys[i].empty()) continue;
    Entry* e = i == 0 ? find(serial_keys[i], now) : &entries_[serial_keys[i]];
    if (!e) continue;
    int step = step_ms(*serial_curves[i], e->count);
    if (step > 0) e->next_ms = std::max(now, e->next_ms) + step;
    if (i == 1) {
      e->count += 1;
      e->last_ms = now;
    }
  }
  if (!account.empty()) {
    Entry& e = entries_[account_key(account)];
    e.count += 1;
    e.last_ms = now;
  }
  gate.delay_ms = static_cast<int>(std::max(0.0, wait));
  return gate;
}

void SigninGuard::failed(const std::string& address, const std::string& account) {
  // The account's counts took the attempt when it was admitted; the address counts it now.
  // The window runs from now, and the next attempt waits the step its count has reached.
  const double now = platform::precise_ms();
  std::lock_guard lock(mutex_);
  forget_stale(now);
  auto mark = [&](const std::string& key, const FailureCurve& curve, bool count) {
    Entry* e = find(key, now);
    if (!e && !count) return;
    if (!e) e = &entries_[key];
    if (count) e->count += 1;
    e->last_ms = now;
    e->next_ms = std::max(e->next_ms, now + step_ms(curve, e->count));
  };
  mark(address_key(address), policy_.address, true);
  if (!account.empty()) {
    mark(pair_key(address, account), policy_.address_account, false);
    mark(account_key(account), policy_.account, false);
  }
}

void SigninGuard::succeeded(const std::string& address, const std::string& account) {
  if (account.empty()) return;
  const double now = platform::precise_ms();
  std::lock_guard lock(mutex_);
  if (Entry* e = find(account_key(account), now)) e->count = std::max(0, e->count - 1);
  entries_.erase(pair_key(address, account));
}

size_t SigninGuard::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool LogLimit::allow(int64_t* left_out) {
  const double now = platform::precise_ms();
  std::lock_guard lock(mutex_);
  if (now - period_start_ >= period_ms_) {
    period_start_ = now;
    written_ = 0;
  }
  if (written_ >= lines_) {
    ++left_out_;
    return false;
  }
  ++written_;
  *left_out = left_out_;
  left_out_ = 0;
  return true;
}

}  // namespace wf::server
