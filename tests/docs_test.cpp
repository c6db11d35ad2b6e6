// The figures of the size rule and of the segments that README.md and docs/design.md give, against the constants and the rule in the code; the README's messages and direction counts against the code's messages and the help files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>

#include "core/parallel.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "gateway/frame.h"

namespace {
// The files as one line with single spaces: their sentences are wrapped
// anywhere. A help file's comment signs go too.
std::string documentText(std::initializer_list<const char *> names = {"README.md", "docs/design.md"}) {
  std::string flat;
  for (const char *name : names) {
    std::ifstream in(std::string(SHRINKAGE_SOURCE_ROOT) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    for (char c : text + " ") {
      const char d = c == '\n' || c == '%' ? ' ' : c;
      if (!(d == ' ' && !flat.empty() && flat.back() == ' ')) flat += d;
    }
  }
  return flat;
}
int64_t figure(const std::string &digits) {  // "204,800" -> 204800
  int64_t value = 0;
  for (char c : digits)
    if (c != ',') value = value * 10 + (c - '0');
  return value;
}
}  // namespace

TEST(Documentation, SizeRuleFiguresFollowTheCode) {
  // Enough threads that the size rule alone decides.
  ASSERT_EQ(setenv("SHRINKAGE_NUM_THREADS", "64", 1), 0);
  const std::string readme = documentText();
  std::smatch m;
  const std::regex rule(
      "each thread needs at least 2\\^(\\d+) = ([\\d,]+) element-directions, so a call starts a second thread "
      "from 2\\^(\\d+) = ([\\d,]+) \\(([\\d,]+) elements at n = (\\d+); a (\\d+)x(\\d+) call with (\\d+) "
      "directions, ([\\d,]+) element-directions, gets (\\d+) threads");
  ASSERT_TRUE(std::regex_search(readme, m, rule)) << "the README's sentence of the size rule is not found";
  EXPECT_EQ(int64_t(1) << figure(m[1]), kMinimumWorkPerThread) << m[0];
  EXPECT_EQ(figure(m[2]), kMinimumWorkPerThread) << m[0];
  const int64_t second = figure(m[4]);
  EXPECT_EQ(int64_t(1) << figure(m[3]), second) << m[0];
  EXPECT_EQ(threadCountForCall(second - 1, 1), 1) << m[0];
  EXPECT_EQ(threadCountForCall(second, 1), 2) << m[0];
  const int64_t elements = figure(m[5]);
  const auto n = int32_t(figure(m[6]));
  EXPECT_EQ(threadCountForCall(elements - 1, n), 1) << m[0];
  EXPECT_EQ(threadCountForCall(elements, n), 2) << m[0];
  const int64_t count = figure(m[7]) * figure(m[8]);
  const auto directions = int32_t(figure(m[9]));
  EXPECT_EQ(count * directions, figure(m[10])) << m[0];
  EXPECT_EQ(threadCountForCall(count, directions), figure(m[11])) << m[0];

  const std::regex segments(
      "segments, about a dozen a thread \\(at least ([\\d,]+) element-directions, at most ([\\d,]+)\\)");
  ASSERT_TRUE(std::regex_search(readme, m, segments)) << "the sentence of the segments in docs/design.md is not found";
  EXPECT_EQ(kSegmentsPerThread, 12);
  EXPECT_EQ(figure(m[1]), kMinimumSegmentMagnitudes) << m[0];
  EXPECT_EQ(figure(m[2]), kSegmentMagnitudes) << m[0];
}

TEST(Documentation, ReadmeMessagesAndDirectionCountsFollowTheCodeAndHelp) {
  const std::string readme = documentText({"README.md"});
  // The two fixed messages, word for word.
  for (const char *message : {kComplexInputMessage, kArgumentCountMessage})
    EXPECT_NE(readme.find(std::string("`") + message + "`"), std::string::npos) << message;
  // Which direction counts reconstruct: the README's summary says what each
  // help file says (octave_help* checks the help files against the functions).
  std::smatch m;
  for (const char *name : {"brevane", "corbiel", "tamzolt"}) {
    const std::string help = documentText({(std::string("matlab/") + name + ".m").c_str()});
    const std::regex inHelp("within ([0-9.e-]+) relative(?: \\([^)]*\\))? at n = (\\d+) and at every n >= (\\d+)\\.");
    ASSERT_TRUE(std::regex_search(help, m, inHelp)) << name << ": the help's sentence of the direction counts";
    const std::string tolerance = m[1], first = m[2], from = m[3];
    const std::regex inReadme("`" + std::string(name) + "`(?: with its tuned weights \\([^)]*\\))? at n = (\\d+) and every n >= (\\d+),? \\(?within ([0-9.e-]+)");
    ASSERT_TRUE(std::regex_search(readme, m, inReadme)) << name << ": the README's sentence of the direction counts";
    EXPECT_EQ(m[1].str(), first) << name;
    EXPECT_EQ(m[2].str(), from) << name;
    EXPECT_EQ(m[3].str(), tolerance) << name;
  }
}
