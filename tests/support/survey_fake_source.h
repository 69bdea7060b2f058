// A process-information source held in memory: each process's items are stored results,
// each of which can be made to fail with any error. Signals are recorded, not sent.
#pragma once

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "survey/proc_source.h"

namespace vantrel::testing {

struct FakeProc {
  // The four IDs differ from each other and from the GIDs below, so a mix-up between them shows in
  // a result.
  Result<std::array<uint32_t, 4>> uids = std::array<uint32_t, 4>{1000, 1001, 1002, 1003};
  Result<std::array<uint32_t, 4>> gids = std::array<uint32_t, 4>{2000, 2001, 2002, 2003};
  Result<std::vector<uint32_t>> groups = std::vector<uint32_t>{4, 24};
  Result<std::string> cmdline = std::string("sleep 1000");
  Result<std::string> name = std::string("sleep");
  Result<std::string> exe = std::string("/usr/bin/sleep");
  Result<int64_t> create_ms = int64_t{1700000123000};
  Result<std::vector<ConnectionStat>> conns = std::vector<ConnectionStat>{};
  MaybeError open_err;  // the error of Open, if any
};

// The mutex guards the recorded signals alone. The tests fill procs and list_err directly, so they
// must not change them while another thread uses the source.
class FakeProcSource final : public ProcSource {
 public:
  // The key is the PID, and the map's order makes List give ascending PIDs. Adding or erasing
  // other entries does not move an entry, which open readers rely on.
  std::map<int32_t, FakeProc> procs;
  MaybeError list_err;

  Result<std::vector<std::shared_ptr<ProcHandle>>> List() override {
    if (list_err) return *list_err;
    std::vector<std::shared_ptr<ProcHandle>> out;
    // A process whose Open is set to fail is still listed.
    for (const auto& [pid, p] : procs) {
      auto h = std::make_shared<ProcHandle>();
      h->pid = pid;
      out.push_back(std::move(h));
    }
    return out;
  }

  Result<std::unique_ptr<ProcReader>> Open(ProcHandle& proc) override {
    // Looks the PID up afresh, so a process erased after List fails with ENOENT, like one that has
    // exited.
    auto it = procs.find(proc.pid);
    if (it == procs.end()) return Error::FromErrno(ENOENT, "open fake " + std::to_string(proc.pid));
    if (it->second.open_err) return *it->second.open_err;
    return std::unique_ptr<ProcReader>(std::make_unique<Reader>(it->second));
  }

  // Succeeds for any PID, even one that is not in procs.
  MaybeError SendSignal(const ProcHandle& proc, int64_t sig) override {
    std::lock_guard<std::mutex> lock(mu_);
    signals_.emplace_back(proc.pid, sig);
    return std::nullopt;
  }

  std::vector<std::pair<int32_t, int64_t>> signals() const {
    std::lock_guard<std::mutex> lock(mu_);
    return signals_;
  }

 private:
  class Reader final : public ProcReader {
   public:
    explicit Reader(const FakeProc& p) : p_(p) {}
    Result<std::array<uint32_t, 4>> Uids() override { return p_.uids; }
    Result<std::array<uint32_t, 4>> Gids() override { return p_.gids; }
    Result<std::vector<uint32_t>> Groups() override { return p_.groups; }
    Result<std::string> Cmdline() override { return p_.cmdline; }
    Result<std::string> Name() override { return p_.name; }
    Result<std::string> Exe() override { return p_.exe; }
    Result<int64_t> CreateTimeMs() override { return p_.create_ms; }
    Result<std::vector<ConnectionStat>> Connections() override { return p_.conns; }

   private:
    // Refers to the map entry itself: a result changed after Open is seen by the reader, and the
    // entry must outlive it.
    const FakeProc& p_;
  };

  mutable std::mutex mu_;
  std::vector<std::pair<int32_t, int64_t>> signals_;
};

}  // namespace vantrel::testing
