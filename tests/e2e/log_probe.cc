// A stand-in for the run driver's use of the logger, for the end-to-end log tests: it sets
// the logger up exactly as the driver does (real destinations, real paths), logs what its
// arguments ask for, and shuts the logger down.
//
//   log_probe [-d] [-p PREFIX] ACTION...
//
//   info:TEXT | debug:TEXT | err:TEXT   log TEXT without arguments (a "%" stays as it is)
//   number:N        Info("main: number %d", N)
//   big:N           Info with a message of N characters
//   threads:T:N     T threads, each logging N numbered lines at info and error level
//   touch:PATH      create PATH (tells the test that the probe got this far)
//   wait:PATH       wait, at most 60 seconds, until PATH exists
//
// A failure to set the logger up ends the probe as it ends the run: the dated line on
// standard error and status 2.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/accounts.h"
#include "log/run_logger.h"

namespace {

using vantrel::LogLevel;
using vantrel::RunLogger;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void Act(RunLogger& log, const std::string& action) {
  const size_t colon = action.find(':');
  const std::string verb = action.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : action.substr(colon + 1);
  if (verb == "info") {
    log.Info(arg);
  } else if (verb == "debug") {
    log.Debug(arg);
  } else if (verb == "err") {
    log.Err(arg);
  } else if (verb == "number") {
    log.Info("main: number %d", std::stoll(arg));
  } else if (verb == "big") {
    log.Info(std::string(std::stoul(arg), 'b'));
  } else if (verb == "threads") {
    const int count = std::stoi(arg);
    const int each = std::stoi(arg.substr(arg.find(':') + 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
      threads.emplace_back([&log, t, each] {
        for (int i = 0; i < each; ++i) {
          if (i % 2) {
            log.Info("worker %d line %d", t, i);
          } else {
            log.Err("worker %d line %d", t, i);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  } else if (verb == "touch") {
    std::ofstream{arg};
  } else if (verb == "wait") {
    for (int i = 0; i < 6000 && !Exists(arg); ++i) ::usleep(10000);
  } else {
    std::fprintf(stderr, "log_probe: unknown action %s\n", action.c_str());
    std::exit(64);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool debug = false;
  std::string prefix = "Vantrel";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-d") {
      debug = true;
    } else if (a == "-p" && i + 1 < argc) {
      prefix = argv[++i];
    } else {
      break;
    }
  }
  RunLogger log(debug, prefix, vantrel::AccountDb::Default(), vantrel::HostSystem());
  const vantrel::HeaderSetting header{.source_location = debug};
  if (auto err = log.AddDestination("default", header,
                                    {"/var/log/vantrel/vantrel.log", "~/logs/vantrel.log"})) {
    vantrel::DefaultFatalExit(err->text(), vantrel::HostSystem());
  }
  if (auto err = log.Setup()) vantrel::DefaultFatalExit(err->text(), vantrel::HostSystem());
  std::printf("destination: %s\npid: %d\n", std::string(log.DestinationKind("default")).c_str(),
              static_cast<int>(::getpid()));
  std::fflush(stdout);
  log.Info("main: Vantrel version %v", "0.0.0-probe");
  // As the driver logs it: the detailed version text is the program's own, lines and all.
  log.Debug("main: Vantrel version (extended):\n%v", vantrel::Verbatim{"probe build\n"});
  for (; i < argc; ++i) Act(log, argv[i]);
  log.Debug("main: Finished.");
  log.Shutdown();
  return 0;
}
