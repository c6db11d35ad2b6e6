// The figures of the size rule and of the segments that README.md and docs/design.md give, against the constants and the rule in the code, and that the check reports a text with any one of those figures wrong; the README's messages and direction counts against the code's messages and the help files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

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

// The README's sentence of the size rule, and docs/design.md's of the segments.
const std::regex &sizeRuleSentence() {
  static const std::regex rule(
      "each element of an output that it writes counting as (\\d+) more: each thread needs at least 2\\^(\\d+) = "
      "([\\d,]+) element-directions of work, so a call starts a second thread from 2\\^(\\d+) = ([\\d,]+) "
      "\\(([\\d,]+) elements for brevane's three components at n = (\\d+), ([\\d,]+) at n = 0; a (\\d+)x(\\d+) "
      "shrink call, (\\d+) directions and (\\d+) outputs, ([\\d,]+) element-directions, gets (\\d+) threads");
  return rule;
}
const std::regex &segmentSentence() {
  static const std::regex segments(
      "segments, about a dozen a thread \\(at least ([\\d,]+) element-directions, at most ([\\d,]+)\\)");
  return segments;
}

// Every figure of the two sentences in `text` (as documentText() gives it)
// that disagrees with the code, one line each with its sentence; empty when
// all agree.
std::vector<std::string> figureDisagreements(const std::string &text) {
  std::vector<std::string> found;
  std::smatch m;
  const auto expect = [&](bool agrees, const char *what) {
    if (!agrees) found.push_back(std::string(what) + ": " + m[0].str());
  };
  if (!std::regex_search(text, m, sizeRuleSentence())) {
    found.push_back("the README's sentence of the size rule is not found");
  } else {
    expect(figure(m[1]) == kOutputElementWork, "what an output element counts as");
    expect((int64_t(1) << figure(m[2])) == kMinimumWorkPerThread, "the power of two of a thread's work");
    expect(figure(m[3]) == kMinimumWorkPerThread, "the work a thread needs");
    const int64_t second = figure(m[5]);
    expect((int64_t(1) << figure(m[4])) == second, "the power of two of the second thread");
    expect(threadCountForCall(second - 1, 1, 0) == 1 && threadCountForCall(second, 1, 0) == 2,
           "where the second thread starts");
    const int64_t elements = figure(m[6]);
    const auto n = int32_t(figure(m[7]));
    expect(threadCountForCall(elements - 1, n, 3) == 1 && threadCountForCall(elements, n, 3) == 2,
           "the elements that start a second thread at that n");
    const int64_t withoutDirections = figure(m[8]);
    expect(threadCountForCall(withoutDirections - 1, 0, 3) == 1 && threadCountForCall(withoutDirections, 0, 3) == 2,
           "the elements that start a second thread at n = 0");
    const int64_t count = figure(m[9]) * figure(m[10]);
    const auto directions = int32_t(figure(m[11]));
    const auto outputs = int(figure(m[12]));
    expect(count * (directions + kOutputElementWork * outputs) == figure(m[13]), "the example's element-directions");
    expect(threadCountForCall(count, directions, outputs) == figure(m[14]), "the example's threads");
  }
  if (!std::regex_search(text, m, segmentSentence())) {
    found.push_back("the sentence of the segments in docs/design.md is not found");
  } else {
    expect(kSegmentsPerThread == 12, "about a dozen segments a thread");
    expect(figure(m[1]) == kMinimumSegmentMagnitudes, "the smallest segment");
    expect(figure(m[2]) == kSegmentMagnitudes, "the largest segment");
  }
  return found;
}

std::string lines(const std::vector<std::string> &texts) {
  std::string joined;
  for (const std::string &text : texts) joined += text + "\n";
  return joined;
}

// Enough threads that the size rule alone decides.
void letTheSizeRuleDecide() { ASSERT_EQ(setenv("SHRINKAGE_NUM_THREADS", "64", 1), 0); }
}  // namespace

TEST(Documentation, SizeRuleFiguresFollowTheCode) {
  letTheSizeRuleDecide();
  const std::vector<std::string> found = figureDisagreements(documentText());
  EXPECT_TRUE(found.empty()) << lines(found);
}

// The check itself: the documents with one figure changed, each figure of both
// sentences in turn (one more than it says), and the README's 2^16 = 65,536
// written 65,000, must each be reported.
TEST(Documentation, AnyWrongFigureIsReported) {
  letTheSizeRuleDecide();
  const std::string text = documentText();
  // What was changed, and the text with the change.
  std::vector<std::pair<std::string, std::string>> altered;
  for (const std::regex *sentence : {&sizeRuleSentence(), &segmentSentence()}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, *sentence));
    for (size_t i = 1; i < m.size(); ++i) {
      const auto at = size_t(m.position(int(i)));
      const std::string wrong = std::to_string(figure(m[i]) + 1);
      altered.emplace_back(m[i].str() + " written " + wrong + " in \"" + m[0].str() + "\"",
                           text.substr(0, at) + wrong + text.substr(at + size_t(m.length(int(i)))));
    }
  }
  const std::string right = "2^16 = 65,536 element-directions";
  const size_t at = text.find(right);
  ASSERT_NE(at, std::string::npos);
  altered.emplace_back("65,536 written 65,000",
                       text.substr(0, at) + "2^16 = 65,000 element-directions" + text.substr(at + right.size()));
  for (const auto &[what, wrong] : altered) {
    EXPECT_FALSE(figureDisagreements(wrong).empty()) << "a wrong figure passes the check: " << what;
  }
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
