/*
 * Turns process records into text: a table, a count line or a delimited list of PIDs. ProcessList
 * sorts pointers to the records by PID, has the helpers above it format the cells, and leaves
 * layout to TextTable. Those helpers put "-" for an absent value and escape names, commands and
 * states, so that a control character in them cannot break a row. Every age in a table is measured
 * against the same `now`.
 */
#include "display/process_list.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "common/quote.h"
#include "display/table.h"

namespace vantrel {
namespace {

constexpr std::string_view kAbsent = "-";

// Only an absent value becomes "-"; a present but empty string stays empty, which keeps the two
// apart.
std::string Escaped(const std::optional<std::string>& text) {
  if (!text) return std::string(kAbsent);
  std::string out;
  AppendEscapedText(out, *text);
  return out;
}

template <class T>
std::string Number(const std::optional<T>& n) {
  return n ? std::to_string(*n) : std::string(kAbsent);
}

// The effective user's name, looked up once per UID: a scan's records share few owners.
class UserNames {
 public:
  // Keeps a reference, so `accounts` must outlive this object.
  explicit UserNames(const AccountDb& accounts) : accounts_(accounts) {}

  std::string Of(const std::optional<ProcUIDs>& uids) {
    if (!uids) return std::string(kAbsent);
    const uint32_t uid = uids->Effective.value;
    auto it = names_.find(uid);
    if (it == names_.end()) {
      const std::optional<std::string> name = uids->Effective.String(accounts_);
      // A UID without an account is cached too, as its number, so the failed lookup is not
      // repeated for the next record.
      it = names_.emplace(uid, name ? Escaped(name) : std::to_string(uid)).first;
    }
    return it->second;
  }

 private:
  const AccountDb& accounts_;
  std::map<uint32_t, std::string> names_;
};

std::string StateText(const std::optional<char>& state) {
  if (!state) return std::string(kAbsent);
  return Escaped(std::string(1, *state));
}

std::string AgeCell(const ProcInfo& rec, std::chrono::system_clock::time_point now) {
  if (!rec.Start) return std::string(kAbsent);
  // Negative when the start lies after `now`; AgeText turns that into zero.
  return AgeText(std::chrono::duration_cast<Duration>(now - *rec.Start));
}

}  // namespace

std::string AgeText(Duration age) {
  using std::chrono::duration_cast;
  const int64_t s = std::max<int64_t>(duration_cast<std::chrono::seconds>(age).count(), 0);
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm", static_cast<long long>(s / 60));
  } else if (s < 86400) {
    // 11100 seconds give 3 hours and 300 / 60 = 5 minutes, shown as "3h05m".
    std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else {
    // 187200 seconds give 2 days and 14400 / 3600 = 4 hours, shown as "2d04h".
    std::snprintf(text, sizeof text, "%lldd%02lldh", static_cast<long long>(s / 86400),
                  static_cast<long long>(s % 86400 / 3600));
  }
  return text;
}

std::string ProcessList(const std::vector<std::shared_ptr<ProcInfo>>& procs,
                        std::chrono::system_clock::time_point now, const AccountDb& accounts,
                        const ListLayout& layout) {
  // These pointers own nothing; `procs` keeps the records alive during the call.
  std::vector<const ProcInfo*> sorted;
  sorted.reserve(procs.size());
  for (const auto& rec : procs) {
    if (rec) sorted.push_back(rec.get());
  }
  // The scan hands its records over in the order its workers finished.
  std::sort(sorted.begin(), sorted.end(),
            [](const ProcInfo* a, const ProcInfo* b) { return a->PID < b->PID; });

  TextTable table({{"PID", Align::kRight},
                   {"PPID", Align::kRight},
                   {"USER"},
                   {"STATE"},
                   {"AGE", Align::kRight},
                   {"NAME"},
                   {"COMMAND"}});
  UserNames users(accounts);
  for (const ProcInfo* rec : sorted) {
    // The cells must stay in the order of the headers above, since only position ties them to a
    // column.
    table.AddRow({std::to_string(rec->PID), Number(rec->ppid), users.Of(rec->UIDs),
                  StateText(rec->state), AgeCell(*rec, now), Escaped(rec->Name),
                  Escaped(rec->Cmd)});
  }
  return table.Render(TableLayout{layout.headers, layout.width});
}

std::string CountLine(size_t count) { return std::to_string(count) + "\n"; }

std::string PidsText(const std::vector<std::shared_ptr<ProcInfo>>& procs,
                     std::string_view delimiter) {
  std::vector<int32_t> pids;
  pids.reserve(procs.size());
  for (const auto& rec : procs) {
    if (rec) pids.push_back(rec->PID);
  }
  std::sort(pids.begin(), pids.end());
  std::string out;
  for (int32_t pid : pids) {
    // Each PID adds at least one digit, so an empty `out` means that this is the first and needs
    // no delimiter.
    if (!out.empty()) out += delimiter;
    out += std::to_string(pid);
  }
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace vantrel
