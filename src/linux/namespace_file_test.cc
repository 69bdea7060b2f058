#include "linux/namespace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_files.h"

namespace vantrel {
namespace {

TEST(ReadNamespaceFile, AProcessLinkIsItsNamespace) {
  for (const char* kind : {"net", "pid", "mnt", "ipc", "uts", "user", "cgroup"}) {
    SCOPED_TRACE(kind);
    const std::string path = std::string("/proc/self/ns/") + kind;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    Result<NamespaceFileId> id = ReadNamespaceFile(path);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->kind, kind);
    EXPECT_EQ(id->inode, st.st_ino);
  }
}

// What else lies at the path is refused before it is opened for reading: a FIFO without a
// writer would hold an open for reading forever, and a file that happens to carry a
// namespace's inode number on another file system is no namespace.
TEST(ReadNamespaceFile, AnythingElseIsRefusedWithoutBeingOpened) {
  testing::TestDir dir;
  const std::string file = dir.Write("net", "net:[4026531840]\n");
  const std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {file, "namespace file \"" + file +
                 "\": not a namespace file (such as /run/netns/NAME or /proc/PID/ns/net)"},
      {fifo, "namespace file \"" + fifo +
                 "\": not a namespace file (such as /run/netns/NAME or /proc/PID/ns/net)"},
      {"/dev/null",
       "namespace file \"/dev/null\": not a namespace file (such as /run/netns/NAME or "
       "/proc/PID/ns/net)"},
      {dir.Sub("missing"),
       "namespace file \"" + dir.Sub("missing") + "\": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<NamespaceFileId> id = ReadNamespaceFile(c.path);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), c.error);
  }
}

}  // namespace
}  // namespace vantrel
