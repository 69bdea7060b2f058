// The reviewed report read from its file (ReadReviewedReport): in pieces as the parsers ask
// for them, the digest taken across the pieces, and the file's reads of any size.
//
// Input: a count of read sizes (1 to 4) and the sizes, one byte each (0: as many bytes as
// asked); the rest is the file.
//
// Checks, besides never crashing: the file read in pieces gives what the whole text gives
// (ParseReviewedReport): the same format, the same processes and creation times, or the same
// error after the file's name; and the digest of a report read is that of every byte of the
// file.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/sha256.h"
#include "fuzz_check.h"
#include "fuzz_file.h"
#include "fuzz_input.h"
#include "linux/accounts.h"
#include "report/reviewed_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vantrel::AccountDb accounts(vantrel::AccountDbOptions{
      "/nonexistent/passwd", "/nonexistent/group", 0, "nobody", "/home/nobody"});
  vantrel::fuzz::Input in(data, size);
  const vantrel::fuzz::PieceSystem sys = vantrel::fuzz::PieceSystem::From(in);
  const std::string_view text = in.rest();
  const std::string path = vantrel::fuzz::WriteScratchFile("report", text);

  const vantrel::Result<vantrel::ReviewedReport> whole = vantrel::ParseReviewedReport(text);
  const vantrel::Result<vantrel::ReviewedReport> read =
      vantrel::ReadReviewedReport(path, accounts, sys);
  FUZZ_CHECK(whole.ok() == read.ok(), whole.ok() ? read.error().text() : whole.error().text());
  if (!whole.ok()) {
    FUZZ_CHECK(read.error().text() == "reviewed report \"" + path + "\": " + whole.error().text(),
               read.error().text());
    return 0;
  }
  FUZZ_CHECK(read->path == path, read->path);
  FUZZ_CHECK(read->format == whole->format, read->format);
  FUZZ_CHECK(read->sha256 == whole->sha256, read->sha256);
  FUZZ_CHECK(read->sha256 == vantrel::Sha256::HexOf(text), read->sha256);
  FUZZ_CHECK(read->procs == whole->procs, std::to_string(read->procs.size()) + " processes");
  return 0;
}
