#include "common/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorlin {
namespace {

bool IsVersion4Guid(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
         id[12] == '4' && std::string("89AB").find(id[16]) != std::string::npos;
}

// Ids come from a block of random bytes per thread: across refills of the
// block and across threads, none may repeat.
TEST(Guid, NeverRepeatsAcrossBlocksAndThreads) {
  constexpr int kPerThread = 2000;  // several blocks' worth each
  std::vector<std::vector<std::string>> made(3);
  std::vector<std::thread> threads;
  for (auto& ids : made) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < kPerThread; ++i) ids.push_back(TTool::GetGUID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& ids : made) {
    for (const std::string& id : ids) {
      EXPECT_TRUE(IsVersion4Guid(id)) << id;
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
  }
}

// A child made by fork must not hand out the ids its parent hands out next.
TEST(Guid, AForkedChildDoesNotRepeatItsParent) {
  TTool::GetGUID();  // the parent's block is filled
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const std::string id = TTool::GetGUID();
    const bool written =
        write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  const std::string parent_id = TTool::GetGUID();
  std::string child_id(32, '\0');
  const ssize_t got = read(pipe_ends[0], child_id.data(), child_id.size());
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 32);
  EXPECT_TRUE(IsVersion4Guid(child_id)) << child_id;
  EXPECT_NE(child_id, parent_id);
}

}  // namespace
}  // namespace quorlin
