// Tests of our host layer itself: slots and their watch, temporaries and leaks, both complex storages, size guards, guard pages, failure injection, scalars, printed text.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/block.h"
#include "tests/support/host_fixture.h"

namespace {

using hosttest::Array;
using hosttest::CallOutcome;
using hosttest::callFunction;

// Death tests re-execute the program ("threadsafe"), except in a build whose
// programs run under an emulator: the child's exec of an aarch64 program
// fails there, so they fork without exec ("fast") instead.
void useThreadsafeDeathTests() {
#if defined(SHRINKAGE_TESTS_UNDER_EMULATOR)
  // A "fast" child is a plain fork that goes straight on into the death statement, with the memory
  // the parent had at that moment.
  const char* style = "fast";
#else
  // A "threadsafe" child starts the program again and reruns the chosen test from its beginning,
  // so the lines ahead of a death statement run once more in each child and have to be repeatable.
  const char* style = "threadsafe";
#endif
#if defined(GTEST_FLAG_SET)
  // Newer GoogleTest releases offer this macro; without it the flag is set as the plain string
  // variable in the #else branch.
  GTEST_FLAG_SET(death_test_style, style);
#else
  ::testing::FLAGS_gtest_death_test_style = style;
#endif
}

// Every test starts and must end with the same number of live arrays.
class HostTest : public ::testing::Test {
 protected:
  // The failure setting and the printed text belong to the whole process, so what an earlier test
  // left behind is cleared here. An argument of -1 switches failure injection off.
  void SetUp() override {
    live_ = hostLiveArrays();
    hostFailArrayCreationAfter(-1);
    hostClearPrintedText();
  }
  // The locals of a test body are gone before this runs, so arrays held by an Array or a
  // CallOutcome are already released and only true leftovers raise the count. Injection is
  // switched off here too because a failed ASSERT can leave a test before its own reset.
  void TearDown() override {
    hostFailArrayCreationAfter(-1);
    EXPECT_EQ(hostLiveArrays(), live_) << "the test leaked host arrays";
  }
  // Count of live arrays at the start of the test. It is a baseline and need not be 0, which is
  // why the tests compare against live_ plus what they hold themselves.
  size_t live_ = 0;
};

// ---- slots -----------------------------------------------------------------

int seenNlhs = -1;

// Fills exactly the slots a host gives: max(nlhs, 1).
void fillGivenSlots(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  // Recorded so that a test can see both the value handed over and whether the function ran.
  seenNlhs = nlhs;
  const int slots = nlhs < 1 ? 1 : nlhs;
  for (int i = 0; i < slots; ++i) plhs[i] = mxCreateDoubleScalar(double(i));
}

// The outcome takes any output that was stored, asked for or not: with nlhs 0 the function still
// fills plhs[0], and that one output counts as assigned, just as with nlhs 1. Nothing is freed as
// a temporary, since each array created is in a slot.
TEST_F(HostTest, CallGivesMaxOfNlhsAndOneSlotsAndPassesStoredOutputs) {
  for (int nlhs : {0, 1, 2, 7, HOST_MAX_NLHS}) {
    SCOPED_TRACE(nlhs);
    const CallOutcome outcome = callFunction(fillGivenSlots, nlhs, {});
    ASSERT_EQ(outcome.status(), 0);
    EXPECT_EQ(seenNlhs, nlhs);
    const int slots = nlhs < 1 ? 1 : nlhs;
    EXPECT_EQ(outcome.result().slots, slots);
    EXPECT_EQ(outcome.result().assigned, slots);
    EXPECT_EQ(outcome.result().slotOverrun, 0);
    EXPECT_EQ(outcome.result().freedTemporaries, 0u);
    // The loop goes past the given slots up to HOST_MAX_SLOTS, so that unused entries are shown to
    // be null and not left over from an earlier call.
    for (int i = 0; i < HOST_MAX_SLOTS; ++i) {
      if (i < slots) {
        ASSERT_NE(outcome.output(i), nullptr);
        EXPECT_EQ(mxGetScalar(outcome.output(i)), double(i));
      } else {
        EXPECT_EQ(outcome.output(i), nullptr);
      }
    }
    // The outcome is still in scope and owns its outputs. It dies at the end of each pass, so the
    // next nlhs starts from live_ again.
    EXPECT_EQ(hostLiveArrays(), live_ + size_t(slots));
  }
}

// The range that hostCall accepts is 0 to HOST_MAX_NLHS. HOST_MAX_SLOTS is tried as well, because
// the size of the slot array is not the limit for nlhs.
TEST_F(HostTest, CallRefusesNlhsOutOfRangeWithoutCalling) {
  for (int nlhs : {-1, -100, HOST_MAX_NLHS + 1, HOST_MAX_SLOTS}) {
    // The marker is none of the nlhs values tried, so finding it unchanged proves that the
    // function was not entered.
    seenNlhs = -12345;
    HostCallResult result;
    EXPECT_EQ(hostCall(fillGivenSlots, nlhs, 0, nullptr, &result), -1) << nlhs;
    EXPECT_EQ(seenNlhs, -12345) << nlhs;
  }
  HostCallResult result;
  // A null function and a null result are refused with the same -1 as a bad nlhs.
  EXPECT_EQ(hostCall(nullptr, 1, 0, nullptr, &result), -1);
  EXPECT_EQ(hostCall(fillGivenSlots, 1, 0, nullptr, nullptr), -1);
}

// A global, because the signature of a MEX function has no room for an extra parameter. The test
// sets it before each call.
int overrunOffset = 0;

// Stores one output into plhs[slots + overrunOffset]: a write outside the slots.
void writeOutsideSlots(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  // With nlhs 3 and offset 0 the write goes to plhs[3], the first slot after the three given ones.
  // The offset has to stay below HOST_GUARD_SLOTS, or the write would pass the host's guard slots
  // as well.
  const int slots = nlhs < 1 ? 1 : nlhs;
  plhs[slots + overrunOffset] = mxCreateDoubleScalar(1.0);
}

// Index -1 is the slot just ahead of plhs, so this covers the guard on the lower side, which the
// offsets of writeOutsideSlots cannot reach.
void writeBeforeSlots(int, mxArray* plhs[], int, const mxArray*[]) { plhs[-1] = mxCreateDoubleScalar(1.0); }

// An array stored in a guard slot is not an output: assigned stays 0, and the array is freed with
// the temporaries. That is why the live count is back at live_ even while the outcome is still in
// scope.
TEST_F(HostTest, WritesOutsideTheSlotsAreCaughtAndTheirArraysFreed) {
  for (int nlhs : {0, 1, 3}) {
    for (int offset = 0; offset < HOST_GUARD_SLOTS; ++offset) {
      SCOPED_TRACE(testing::Message() << "nlhs " << nlhs << " offset " << offset);
      overrunOffset = offset;
      const CallOutcome outcome = callFunction(writeOutsideSlots, nlhs, {});
      EXPECT_NE(outcome.result().slotOverrun, 0);
      EXPECT_EQ(outcome.result().assigned, 0);
      EXPECT_EQ(outcome.result().freedTemporaries, 1u);
      EXPECT_EQ(hostLiveArrays(), live_);
    }
  }
  // With nlhs 2 both proper slots stay empty, so the one freed temporary is the array that was
  // written ahead of them.
  const CallOutcome before = callFunction(writeBeforeSlots, 2, {});
  EXPECT_NE(before.result().slotOverrun, 0);
  EXPECT_EQ(before.result().freedTemporaries, 1u);
}

// ---- temporaries, duplicates, foreign outputs, leaks ----------------------------

// Creates three arrays and stores the second one only.
void createThreeStoreOne(int, mxArray* plhs[], int, const mxArray*[]) {
  // The two arrays that are dropped differ in class and storage, a complex double matrix and an
  // int32 column, so the clean-up is not tried on double scalars alone.
  mxArray* a = mxCreateDoubleMatrix(2, 3, mxCOMPLEX);
  mxArray* b = mxCreateDoubleScalar(5.0);
  mxArray* c = hostCreateArray(hostInt32, 0, 0, 4, 1);
  (void)a;
  (void)c;
  plhs[0] = b;
}

TEST_F(HostTest, ArraysNotStoredAreFreedAndCounted) {
  // Not const, because the assignment further down replaces the outcome to release its output
  // before the test ends.
  CallOutcome outcome = callFunction(createThreeStoreOne, 1, {});
  EXPECT_EQ(outcome.result().freedTemporaries, 2u);
  EXPECT_EQ(outcome.result().assigned, 1);
  ASSERT_NE(outcome.output(0), nullptr);
  EXPECT_EQ(mxGetScalar(outcome.output(0)), 5.0);
  EXPECT_EQ(hostLiveArrays(), live_ + 1);
  outcome = CallOutcome();  // releases the output
  EXPECT_EQ(hostLiveArrays(), live_);
}

// Destroys one of its own arrays during the call: it is no temporary any more.
void createAndDestroy(int, mxArray*[], int, const mxArray*[]) {
  // Two arrays are created, but only the second is still alive on return, so the host must count
  // one temporary and not two.
  hostDestroyArray(mxCreateDoubleScalar(1.0));
  mxCreateDoubleScalar(2.0);
}

// A host that kept the destroyed array on its list would free it a second time or report 2 here.
TEST_F(HostTest, ArraysDestroyedDuringTheCallAreNotFreedAgain) {
  const CallOutcome outcome = callFunction(createAndDestroy, 1, {});
  EXPECT_EQ(outcome.result().freedTemporaries, 1u);
  EXPECT_EQ(outcome.result().assigned, 0);
}

// One array in two slots: an owner that released both entries would destroy it twice.
void storeTwice(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleScalar(3.0);
  plhs[1] = plhs[0];
}

// The argument belongs to the caller. The cast is needed because prhs holds pointers to const,
// while an output slot does not.
void storeArgument(int, mxArray* plhs[], int, const mxArray* prhs[]) { plhs[0] = const_cast<mxArray*>(prhs[0]); }

// For a duplicate, assigned counts the filled slots (2), but the array is handed out once, in
// output 0, and output 1 reads as null. A foreign output is reported and not handed out at all.
TEST_F(HostTest, DuplicateAndForeignOutputsAreReportedAndNotOwnedTwice) {
  {
    const CallOutcome outcome = callFunction(storeTwice, 2, {});
    EXPECT_EQ(outcome.result().duplicateOutputs, 1);
    EXPECT_EQ(outcome.result().assigned, 2);
    EXPECT_NE(outcome.output(0), nullptr);
    EXPECT_EQ(outcome.output(1), nullptr);
  }
  // Declared outside the next block on purpose: the outcome dies first, and reading the argument
  // afterwards shows that the outcome did not take it along.
  const Array argument = hosttest::realScalar(4.0);
  {
    const CallOutcome outcome = callFunction(storeArgument, 1, {argument.get()});
    EXPECT_EQ(outcome.result().foreignOutputs, 1);
    EXPECT_EQ(outcome.output(0), nullptr);
  }
  EXPECT_EQ(mxGetScalar(argument.get()), 4.0);  // still alive and untouched
}

// Holds an output beyond the result it came from, until the test destroys it by hand.
mxArray* leaked = nullptr;

// The function itself returns an ordinary output. The leak arises in the test, which calls
// hostCall directly and so has no CallOutcome to release the array.
void leakThroughGlobal(int, mxArray* plhs[], int, const mxArray*[]) { plhs[0] = mxCreateDoubleScalar(1.0); }

// Arrays made outside a call have no call that could free them as temporaries, so each one stays
// in the count until hostDestroyArray.
TEST_F(HostTest, ArraysOutsideCallsAreCountedUntilDestroyed) {
  mxArray* a = mxCreateDoubleMatrix(3, 3, mxREAL);
  mxArray* b = hostCreateComplexMatrix(1, 2, nullptr, nullptr);
  EXPECT_EQ(hostLiveArrays(), live_ + 2);
  hostDestroyArray(a);
  hostDestroyArray(b);
  // Destroying null is allowed and must not change the count, which the next line checks.
  hostDestroyArray(nullptr);
  EXPECT_EQ(hostLiveArrays(), live_);

  // An output kept past its result shows as a live array.
  HostCallResult result;
  ASSERT_EQ(hostCall(leakThroughGlobal, 1, 0, nullptr, &result), 0);
  leaked = result.outputs[0];
  EXPECT_EQ(hostLiveArrays(), live_ + 1);
  hostDestroyArray(leaked);
}

// Has to be set before callNested runs, which passes it to hostCall as it is.
HostMexFunction innerFunction = nullptr;

// Calls another function as a host would and returns its first output.
void callNested(int, mxArray* plhs[], int, const mxArray*[]) {
  // The inner call has already freed its own temporaries when it returns. Its output is then an
  // ordinary array of the outer call: stored in plhs it becomes an output, otherwise it would be a
  // temporary.
  HostCallResult inner;
  if (hostCall(innerFunction, 1, 0, nullptr, &inner) != 0) return;
  plhs[0] = inner.outputs[0];
}

// createThreeStoreOne makes three arrays, and the inner call frees two of them. The third passes
// through both calls, so the outer one must not report it as foreign, and exactly one array is
// live at the end.
TEST_F(HostTest, NestedCallsHandTheirOutputsToTheEnclosingCall) {
  innerFunction = createThreeStoreOne;
  const CallOutcome outcome = callFunction(callNested, 1, {});
  ASSERT_NE(outcome.output(0), nullptr);
  EXPECT_EQ(outcome.result().foreignOutputs, 0);
  EXPECT_EQ(mxGetScalar(outcome.output(0)), 5.0);
  EXPECT_EQ(hostLiveArrays(), live_ + 1);
}

// ---- arrays ------------------------------------------------------------------

TEST_F(HostTest, CreatedDoubleMatricesHaveTheirShapeAndZeroData) {
  struct Case {
    int m, n;
    mxComplexity complexity;
  };
  // The cases cover both complexities, a part of 512 doubles (4096 bytes), and shapes that are
  // empty in the first, the second or both dimensions.
  for (const Case& c : {Case{1, 1, mxREAL}, Case{3, 5, mxCOMPLEX}, Case{512, 1, mxCOMPLEX}, Case{0, 4, mxCOMPLEX},
                        Case{4, 0, mxREAL}, Case{0, 0, mxCOMPLEX}}) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " " << c.complexity);
    const Array array(mxCreateDoubleMatrix(c.m, c.n, c.complexity));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(mxGetM(array.get()), size_t(c.m));
    EXPECT_EQ(mxGetN(array.get()), size_t(c.n));
    EXPECT_EQ(mxIsComplex(array.get()), c.complexity == mxCOMPLEX);
    EXPECT_TRUE(mxIsDouble(array.get()));
    EXPECT_FALSE(mxIsSparse(array.get()));
    const size_t count = size_t(c.m) * size_t(c.n);
    const double* re = mxGetPr(array.get());
    const double* im = mxGetPi(array.get());
    // An empty array has no data pointer for either part, yet mxIsComplex was checked above to
    // keep its answer. A null mxGetPi alone therefore does not mean that an array is real.
    if (count == 0) {
      EXPECT_EQ(re, nullptr);
      EXPECT_EQ(im, nullptr);
      continue;
    }
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(re) % alignof(double), 0u);
    EXPECT_EQ(im != nullptr, c.complexity == mxCOMPLEX);
    for (size_t e = 0; e < count; ++e) {
      // Bits are compared because -0.0 equals 0.0 as a value and would slip through.
      EXPECT_EQ(hosttest::bitsOf(re[e]), 0u);
      if (im != nullptr) {
        EXPECT_EQ(hosttest::bitsOf(im[e]), 0u);
      }
    }
  }
}

TEST_F(HostTest, CreationRefusesNegativeDimensions) {
  // With (-5, -5) the product is a positive 25, so the signs have to be checked one by one and not
  // through the element count.
  for (const auto& mn : std::vector<std::pair<int, int>>{{-1, 1}, {1, -1}, {-5, -5}, {INT32_MIN, 2}}) {
    EXPECT_EQ(mxCreateDoubleMatrix(mn.first, mn.second, mxCOMPLEX), nullptr) << mn.first << "x" << mn.second;
  }
  // Sizes here are size_t, so the limit is the upper one: SIZE_MAX times 2 does not fit.
  EXPECT_EQ(hostCreateArray(hostDouble, 0, 0, SIZE_MAX, 2), nullptr);
  // The logical and char classes have no complex form, so the flag is refused even for a shape as
  // small as 1 x 1.
  EXPECT_EQ(hostCreateArray(hostLogical, 1, 0, 1, 1), nullptr);
  EXPECT_EQ(hostCreateArray(hostChar, 1, 0, 1, 1), nullptr);
}

// Shapes whose element count or byte count passes 2^64 and wraps to a small
// number: the host must refuse them, not hand out a tiny block under a huge
// shape.
TEST_F(HostTest, CreationRefusesShapesWhoseSizeWraps) {
  // 2^63 + 1 rows by 2 columns make 2^64 + 2 elements, which leaves 2 in 64 bits. The byte cases
  // have a count that fits and wrap only on multiplying by the element size: 2^62 + 1 int32
  // elements take 2^64 + 4 bytes, which leaves 4.
  const size_t two63 = size_t(1) << 63;
  const struct {
    HostClass cls;
    int isComplex;
    size_t m, n;
    const char* wrap;
  } cases[] = {
      {hostDouble, 1, two63 + 1, 2, "m*n wraps to 2"},
      {hostDouble, 0, size_t(1) << 32, size_t(1) << 32, "m*n wraps to 0"},
      {hostUint8, 0, 3, SIZE_MAX / 3 + 2, "m*n wraps to 5"},
      {hostDouble, 1, size_t(1) << 61, 1, "bytes wrap to 0"},
      {hostInt32, 0, (size_t(1) << 62) + 1, 1, "bytes wrap to 4"},
      {hostInt16, 0, 1, two63 + 3, "bytes wrap to 6"},
  };
  for (const auto& c : cases) {
    // Held in an Array so that a block created by mistake is released and does not also show up as
    // a leak.
    const Array array(hostCreateArray(c.cls, c.isComplex, 0, c.m, c.n));
    EXPECT_EQ(array, nullptr) << c.m << " x " << c.n << ": " << c.wrap;
  }
}

// The mapping of a guarded block is its data pages plus two guard pages; near
// the address-space limit that sum wraps unless it is refused. Page sizes of
// x86-64 and of aarch64 kernels (4, 16 and 64 KiB).
TEST(HostBlock, GuardedMappingSizeNeverWraps) {
  for (size_t page : {size_t(4096), size_t(16384), size_t(65536)}) {
    SCOPED_TRACE(page);
    // With 4 KiB pages SIZE_MAX / page is 2^52 - 1, so the largest block has 2^52 - 3 pages. Two
    // guard pages bring the mapping to 2^52 - 1 pages, the most that 64 bits can express; one byte
    // more needs another page, and the total would be exactly 2^64.
    const size_t largest = (SIZE_MAX / page - 2) * page;  // the largest block that fits
    // The sizes sit on both sides of a page boundary: with 4 KiB pages, 4096 bytes need one data
    // page and 4097 need two. largest - page + 1 is the smallest size that rounds up to the same
    // number of pages as largest.
    for (size_t bytes : {size_t(1), page - 1, page, page + 1, size_t(1) << 40, largest - page + 1, largest}) {
      size_t total = 0;
      ASSERT_TRUE(hostblock::guardedMappingBytes(bytes, page, &total)) << bytes;
      const size_t dataPages = (bytes + page - 1) / page;
      EXPECT_EQ(total, (dataPages + 2) * page) << bytes;
      EXPECT_GE(total - 2 * page, bytes) << bytes;
    }
    // Near the top even the rounding up wraps: SIZE_MAX + 4095 leaves 4094, which would count as
    // no data page at all and give a mapping of just the two guard pages.
    for (size_t bytes : {largest + 1, largest + page, SIZE_MAX - 2 * page, SIZE_MAX - page, SIZE_MAX - 1, SIZE_MAX}) {
      // The marker shows that a refused size leaves the caller's total untouched.
      size_t total = 7;
      EXPECT_FALSE(hostblock::guardedMappingBytes(bytes, page, &total)) << bytes;
      EXPECT_EQ(total, 7u) << bytes;
    }
  }
}

// The same limit through the host's own creation, with guard pages on (also
// in the sanitizer build, where they are off by default): a one-byte class
// keeps the byte count equal to the shape's, so only the mapping can wrap.
TEST_F(HostTest, GuardedBlocksNearTheAddressSpaceLimitAreRefused) {
  // The guard setting is shared by the whole process, so it is saved here and put back at the end.
  const int before = hostGuardPagesEnabled();
  hostSetGuardPages(1);
  // Switching the pages on is only a request. Where it has no effect, the wrap under test cannot
  // occur, and the test is skipped.
  if (hostGuardPagesEnabled() == 0) GTEST_SKIP() << "no guard pages on this platform";
  // SIZE_MAX - 8191 is 2^64 - 8192, or 2^52 - 2 pages of 4 KiB, and the two guard pages take it to
  // exactly 2^64. SIZE_MAX - 65535 still fits the arithmetic with 4 KiB pages, so its refusal
  // cannot rest on the wrap check alone.
  for (size_t below : {size_t(0), size_t(1), size_t(100), size_t(4095), size_t(4096), size_t(8191), size_t(65535)}) {
    const Array array(hostCreateArray(hostUint8, 0, 0, SIZE_MAX - below, 1));
    EXPECT_EQ(array, nullptr) << "SIZE_MAX - " << below << " bytes";
  }
  hostSetGuardPages(before);
}

// Runs through the classes both full and sparse, because being sparse must not change the class,
// numeric or double answers. Logical and char are the two that are not numeric.
TEST_F(HostTest, ClassPredicatesFollowTheHost) {
  struct Case {
    HostClass cls;
    bool numeric, isDouble;
  };
  for (const Case& c : {Case{hostDouble, true, true}, Case{hostSingle, true, false}, Case{hostInt8, true, false},
                        Case{hostUint8, true, false}, Case{hostInt16, true, false}, Case{hostUint16, true, false},
                        Case{hostInt32, true, false}, Case{hostUint32, true, false}, Case{hostInt64, true, false},
                        Case{hostUint64, true, false}, Case{hostLogical, false, false},
                        Case{hostChar, false, false}}) {
    for (bool sparse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "class " << c.cls << " sparse " << sparse);
      const Array array = hosttest::makeArray(c.cls, false, 2, 2, sparse);
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(hostClassOf(array.get()), c.cls);
      EXPECT_EQ(mxIsNumeric(array.get()), c.numeric);
      EXPECT_EQ(mxIsDouble(array.get()), c.isDouble);
      EXPECT_EQ(mxIsSparse(array.get()), sparse);
      EXPECT_FALSE(mxIsComplex(array.get()));
      // A sparse array gives no data pointer, so code that skips the mxIsSparse check meets a null
      // here. mxGetPi is null in both forms because none of these arrays is complex.
      EXPECT_EQ(mxGetPr(array.get()) == nullptr, sparse);
      EXPECT_EQ(mxGetPi(array.get()), nullptr);
    }
  }
}

TEST_F(HostTest, SparseArraysStoreNothingEvenWhenComplex) {
  // Stored in full, this shape would take 16 million bytes; no element data is kept for it.
  const Array array = hosttest::makeArray(hostDouble, true, 1000, 1000, true);
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(mxIsComplex(array.get()));
  EXPECT_EQ(mxGetPr(array.get()), nullptr);
  EXPECT_EQ(mxGetPi(array.get()), nullptr);
  // The scalar of an array without data is 0, so mxGetScalar has to notice the missing block
  // before it reads an element.
  EXPECT_EQ(mxGetScalar(array.get()), 0.0);
}

// Copies sizeof(T) bytes over the start of the data, so T must be the element type of cls: float
// for hostSingle, uint16_t for hostChar. A double passed for hostSingle would fill both elements
// with its halves, and nothing here would stop it.
template <typename T>
Array arrayHolding(HostClass cls, T first, bool isComplex = false) {
  Array array = hosttest::makeArray(cls, isComplex, 1, 2);
  std::memcpy(hostRealData(array.get()), &first, sizeof first);
  return array;
}

TEST_F(HostTest, ScalarConvertsTheFirstElementOfAnyClass) {
  struct Case {
    const char* what;
    Array array;
    double expected;
  };
  // The values are chosen so that reading with the wrong sign or width shows. Read as signed,
  // uint8 200 would be -56 and uint16 60000 would be -5536; -(2^40) does not fit in 32 bits; and
  // 2^63 is exact as a double but negative if taken for an int64.
  Case cases[] = {
      {"double", arrayHolding(hostDouble, -2.5), -2.5},
      {"complex double", arrayHolding(hostDouble, 7.25, true), 7.25},
      {"single", arrayHolding(hostSingle, 1.5f), 1.5},
      {"int8", arrayHolding(hostInt8, int8_t(-128)), -128.0},
      {"uint8", arrayHolding(hostUint8, uint8_t(200)), 200.0},
      {"int16", arrayHolding(hostInt16, int16_t(-30000)), -30000.0},
      {"uint16", arrayHolding(hostUint16, uint16_t(60000)), 60000.0},
      {"int32", arrayHolding(hostInt32, int32_t(-7)), -7.0},
      {"uint32", arrayHolding(hostUint32, uint32_t(4000000000u)), 4000000000.0},
      {"int64", arrayHolding(hostInt64, int64_t(-(int64_t(1) << 40))), -1099511627776.0},
      {"uint64", arrayHolding(hostUint64, uint64_t(1) << 63), 9223372036854775808.0},
      {"logical", arrayHolding(hostLogical, uint8_t(1)), 1.0},
      {"char", arrayHolding(hostChar, uint16_t('A')), 65.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hosttest::bitsOf(mxGetScalar(c.array.get())), hosttest::bitsOf(c.expected)) << c.what;
  }
}

TEST_F(HostTest, ScalarOfAnEmptyArrayIsZero) {
  for (HostClass cls : {hostDouble, hostSingle, hostInt32, hostLogical, hostChar}) {
    // A zero in either dimension, or in both, makes the array empty. The result must be +0.0 to
    // the bit, whatever the class.
    for (const auto& mn : std::vector<std::pair<size_t, size_t>>{{0, 0}, {0, 3}, {3, 0}}) {
      const Array array = hosttest::makeArray(cls, false, mn.first, mn.second);
      ASSERT_NE(array, nullptr);
      EXPECT_EQ(hosttest::bitsOf(mxGetScalar(array.get())), hosttest::bitsOf(0.0)) << cls;
    }
  }
}

TEST_F(HostTest, ComplexMatrixHelpersRoundTrip) {
  // The same four elements are given once as pairs and once as separate parts, so the two helpers
  // check each other.
  const Array fromPairs = hosttest::complexMatrix(2, 2, {{1, -1}, {2, -0.0}, {3, 4}, {-5, 6}});
  const Array fromParts = hosttest::complexMatrix(2, 2, {1, 2, 3, -5}, {-1, -0.0, 4, 6});
  ASSERT_NE(fromPairs, nullptr);
  ASSERT_NE(fromParts, nullptr);
  const hosttest::Values a = hosttest::readValues(fromPairs.get());
  const hosttest::Values b = hosttest::readValues(fromParts.get());
  EXPECT_TRUE(a.isComplex);
  EXPECT_EQ(a.m, 2u);
  EXPECT_EQ(a.n, 2u);
  ASSERT_EQ(a.re.size(), 4u);
  ASSERT_EQ(b.im.size(), 4u);
  for (size_t e = 0; e < 4; ++e) {
    EXPECT_EQ(hosttest::bitsOf(a.re[e]), hosttest::bitsOf(b.re[e])) << e;
    EXPECT_EQ(hosttest::bitsOf(a.im[e]), hosttest::bitsOf(b.im[e])) << e;
  }
  // Agreement between the helpers is not enough, as both could lose the sign of zero in the same
  // way. This line ties the value to the one that was given.
  EXPECT_EQ(hosttest::bitsOf(a.im[1]), hosttest::bitsOf(-0.0));
}

// ---- guard pages -----------------------------------------------------------------

class GuardPageTest : public HostTest {
 protected:
  // The base SetUp must come first: GTEST_SKIP returns from here, but TearDown still runs
  // afterwards and needs live_.
  void SetUp() override {
    HostTest::SetUp();
    useThreadsafeDeathTests();
    if (!hostGuardPagesEnabled()) GTEST_SKIP() << "guard pages are off in this build";
  }
};

// The volatile read keeps the compiler from dropping an access whose result the death tests throw
// away.
double readAt(const double* block, size_t index) {
  const volatile double* p = block + index;
  return *p;
}

// For index m to fault, the block must end flush against its guard page. With 4 KiB pages three
// doubles therefore start at byte 4072, and the sizes around 512 try the step from one data page
// to two.
TEST_F(GuardPageTest, ReadingOrWritingOnePastABlockDies) {
  // 512 doubles fill a 4 KiB page exactly: the block then starts on a page.
  for (int m : {1, 3, 511, 512, 513}) {
    SCOPED_TRACE(m);
    const Array array(mxCreateDoubleMatrix(m, 1, mxCOMPLEX));
    ASSERT_NE(array, nullptr);
    double* re = mxGetPr(array.get());
    double* im = mxGetPi(array.get());
    // Reading the last element in the parent first shows that the deaths below come from going one
    // too far and not from a block that cannot be read at all. Both parts are checked because each
    // has its own end.
    EXPECT_EQ(readAt(re, size_t(m) - 1) + readAt(im, size_t(m) - 1), 0.0);  // the last element is there
    // The access happens in a child process, so the parent goes on with the same array. The empty
    // pattern puts no demand on the error output; the signal alone decides.
    EXPECT_EXIT(readAt(re, size_t(m)), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(readAt(im, size_t(m)), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(*static_cast<volatile double*>(re + m) = 1.0, testing::KilledBySignal(SIGSEGV), "");
  }
}

TEST_F(GuardPageTest, ReadingDoublesFromASmallerClassDies) {
  // Three int32 elements are 12 bytes: the second double read runs past them.
  const Array array = hosttest::makeArray(hostInt32, false, 3, 1);
  // mxGetPr gives a double pointer whatever the class of the array, so the pointer type is no
  // protection for a caller that skips mxIsDouble.
  const double* data = mxGetPr(array.get());
  EXPECT_EQ(readAt(data, 0), 0.0);
  // The read covers bytes 8 to 15, and the last four must fall on the guard page. If the 12-byte
  // block were padded to 16 for alignment, the read would succeed.
  EXPECT_EXIT(readAt(data, 1), testing::KilledBySignal(SIGSEGV), "");
}

// Here both parts share one block of 2 * m doubles. For m = 3 the last imaginary part is at index
// 5, and index 6 is the first one outside.
TEST_F(GuardPageTest, ReadingOrWritingOnePastInterleavedPairsDies) {
  // 256 pairs fill a 4 KiB page exactly.
  for (size_t m : {1, 3, 255, 256, 257}) {
    SCOPED_TRACE(m);
    const Array array(mxCreateDoubleMatrix_800(m, 1, mxCOMPLEX));
    ASSERT_NE(array, nullptr);
    double* pairs = reinterpret_cast<double*>(mxGetComplexDoubles(array.get()));
    EXPECT_EQ(readAt(pairs, 2 * m - 1), 0.0);  // the last imaginary part is there
    EXPECT_EXIT(readAt(pairs, 2 * m), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(*static_cast<volatile double*>(pairs + 2 * m) = 1.0, testing::KilledBySignal(SIGSEGV), "");
  }
}

// With the setting off, creation must still give a readable, zeroed array. The inner block
// destroys that array before the setting is put back, so the block is created and freed under one
// setting.
TEST_F(HostTest, GuardPagesCanBeSwitchedOffForPlainBlocks) {
  const int before = hostGuardPagesEnabled();
  hostSetGuardPages(0);
  EXPECT_EQ(hostGuardPagesEnabled(), 0);
  {
    const Array array(mxCreateDoubleMatrix(3, 1, mxCOMPLEX));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(readAt(mxGetPr(array.get()), 2), 0.0);
  }
  hostSetGuardPages(before);
  EXPECT_EQ(hostGuardPagesEnabled(), before);
}

TEST_F(HostTest, MisusedArraysAbortWithAMessage) {
  // Needed here because this test uses the plain fixture, whose SetUp does not choose a death test
  // style.
  useThreadsafeDeathTests();
  // The pattern is searched for in the child's error output, so the message has to name the called
  // function as well as the reason.
  EXPECT_DEATH(mxGetM(nullptr), "mxGetM was given .* not a live array");
  // The array is created inside the statement and so exists only in the child. The parent's live
  // count is not touched by it.
  EXPECT_DEATH(
      {
        mxArray* a = mxCreateDoubleScalar(1.0);
        hostDestroyArray(a);
        hostDestroyArray(a);
      },
      "hostDestroyArray was given");
}

// ---- dimensions -------------------------------------------------------------------

// N-D arrays keep every size, fold the trailing ones into N, and store their
// dimensions as a host does (trailing 1s beyond the second dropped); the
// _700 forms give the low 32 bits of each size.
TEST_F(HostTest, ArraysKeepTheirDimensionsAndFoldThemIntoN) {
  // Only 1s at the end are dropped: {2, 1, 1, 5, 1} is stored as {2, 1, 1, 5}, and N is 1 * 1 * 5
  // = 5. A single size is filled up to two, {4} to {4, 1}, and a zero among the later sizes makes
  // N zero.
  const struct {
    std::vector<size_t> given, stored;
    size_t m, n;
  } cases[] = {
      {{2, 3, 4}, {2, 3, 4}, 2, 12},         {{2, 3, 1}, {2, 3}, 2, 3},
      {{2, 1, 1, 5, 1}, {2, 1, 1, 5}, 2, 5}, {{3, 4, 0}, {3, 4, 0}, 3, 0},
      {{4}, {4, 1}, 4, 1},                   {{1, 3, 4, 2}, {1, 3, 4, 2}, 1, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    size_t count = 1;
    for (size_t d : c.given) count *= d;
    std::vector<double> re(count), im(count);
    // The imaginary part is the negated index, so re - im is 2 * e. Element 3 gives 6, while
    // swapped parts would give -6 and a moved element another number.
    for (size_t e = 0; e < count; ++e) re[e] = double(e), im[e] = -double(e);
    for (HostComplexStorage storage : {hostSplitStorage, hostInterleavedStorage}) {
      // The storage setting is global. It goes back to split right after the creation, ahead of
      // the first ASSERT that could leave the test.
      hostSetComplexStorage(storage);
      const Array a(hostCreateComplexArray(c.given.size(), c.given.data(), re.data(), im.data()));
      hostSetComplexStorage(hostSplitStorage);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(hosttest::dimensionsOf(a.get()), c.stored);
      EXPECT_EQ(mxGetNumberOfDimensions_700(a.get()), int(c.stored.size()));
      EXPECT_EQ(std::vector<int>(mxGetDimensions_700(a.get()), mxGetDimensions_700(a.get()) + c.stored.size()),
                std::vector<int>(c.stored.begin(), c.stored.end()));
      EXPECT_EQ(mxGetM(a.get()), c.m);
      EXPECT_EQ(mxGetN(a.get()), c.n);
      const hosttest::Values v = hosttest::readValues(a.get());
      ASSERT_EQ(v.re.size(), count);
      for (size_t e = 0; e < count; ++e) EXPECT_EQ(v.re[e] - v.im[e], 2.0 * double(e)) << e;
    }
  }
  // The zero in the middle makes the array empty, so a size above 32 bits can be tried without any
  // memory for it.
  const size_t huge[] = {3, 0, (size_t(1) << 32) + 5};
  const Array empty(hostCreateComplexArray(3, huge, nullptr, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(mxGetDimensions_800(empty.get())[2], huge[2]);
  EXPECT_EQ(mxGetDimensions_700(empty.get())[2], 5) << "the low 32 bits";
  // The product is 2^80, which leaves 0 in 64 bits. Without an overflow check this would pass for
  // an empty array.
  const size_t wraps[] = {1, size_t(1) << 40, size_t(1) << 40};
  EXPECT_EQ(hostCreateComplexArray(3, wraps, nullptr, nullptr), nullptr);
}

// mxSetDimensions reshapes in place with the same element count, takes part
// in failure injection, and refuses a count it cannot hold.
TEST_F(HostTest, SettingDimensionsKeepsTheDataAndTheElementCount) {
  const Array a(mxCreateDoubleMatrix_700(2, 12, mxCOMPLEX));
  ASSERT_NE(a, nullptr);
  // Kept to show after the reshape that the data block is still the same one.
  double* re = mxGetPr(a.get());
  // 2 * 3 * 4 * 1 is 24, the count of the 2 x 12 matrix. The trailing 1 is accepted and then
  // dropped from the stored sizes.
  const int sizes[] = {2, 3, 4, 1};
  EXPECT_EQ(mxSetDimensions_700(a.get(), sizes, 4), 0);
  EXPECT_EQ(hosttest::dimensionsOf(a.get()), (std::vector<size_t>{2, 3, 4}));
  EXPECT_EQ(mxGetN(a.get()), 12u);
  EXPECT_EQ(mxGetPr(a.get()), re) << "no data moves";
  const size_t flat[] = {24, 1};
  EXPECT_EQ(mxSetDimensions_800(a.get(), flat, 2), 0);
  EXPECT_EQ(mxGetM(a.get()), 24u);
  EXPECT_EQ(mxGetN(a.get()), 1u);
  // Setting dimensions draws on the same allowance as creating arrays: the first reshape uses up
  // the one success, and after that both the second reshape and a creation fail.
  hostFailArrayCreationAfter(1);
  EXPECT_EQ(mxSetDimensions_700(a.get(), sizes, 3), 0);
  EXPECT_EQ(mxSetDimensions_800(a.get(), flat, 2), 1) << "injected failure";
  EXPECT_EQ(mxCreateDoubleScalar(1.0), nullptr);
  hostFailArrayCreationAfter(-1);
  // The sizes are those of the reshape that succeeded. The failed one must not leave {24, 1}
  // behind, not even in part.
  EXPECT_EQ(hosttest::dimensionsOf(a.get()), (std::vector<size_t>{2, 3, 4})) << "unchanged by the failure";
  useThreadsafeDeathTests();
  // The product is 30 against 24 elements. This is a misuse that aborts, unlike the injected
  // failure, which returns 1.
  const int more[] = {2, 3, 5};
  EXPECT_DEATH(mxSetDimensions_700(a.get(), more, 3), "mxSetDimensions_700 was given sizes whose product");
  // -2 times -12 is 24, the right count, so only a check of each sign can refuse these sizes.
  const int negative[] = {-2, -12};
  EXPECT_DEATH(mxSetDimensions_700(a.get(), negative, 2), "mxSetDimensions_700 was given a negative size");
}

// ---- the two complex storages ---------------------------------------------------

TEST_F(HostTest, InterleavedCreationHasSixtyFourBitDimensionsAndPairs) {
  // 2^33 rows do not fit in an int. With no columns the array is empty, so the shape costs no
  // memory and its pair pointer is null.
  const Array empty(mxCreateDoubleMatrix_800(size_t(1) << 33, 0, mxCOMPLEX));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(mxGetM(empty.get()), size_t(1) << 33);
  EXPECT_EQ(mxGetComplexDoubles(empty.get()), nullptr);
  const Array array(mxCreateDoubleMatrix_800(2, 3, mxCOMPLEX));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(hostComplexStorageOf(array.get()), hostInterleavedStorage);
  EXPECT_TRUE(mxIsComplex(array.get()));
  const mxComplexDouble* pairs = mxGetComplexDoubles(array.get());
  ASSERT_NE(pairs, nullptr);
  for (int e = 0; e < 6; ++e) EXPECT_EQ(pairs[e].real + pairs[e].imag, 0.0);
  // Without an imaginary part there is nothing to interleave: a real array reports split storage
  // even when the _800 function made it, and it has no pairs.
  const Array real(mxCreateDoubleMatrix_800(2, 3, mxREAL));
  EXPECT_EQ(mxGetComplexDoubles(real.get()), nullptr);
  EXPECT_EQ(hostComplexStorageOf(real.get()), hostSplitStorage);
  // The count is 2^62 - 2 and still fits. At 16 bytes a pair the byte size passes 2^64, so the
  // check has to cover the bytes and not the count alone.
  EXPECT_EQ(mxCreateDoubleMatrix_800(SIZE_MAX / 8, 2, mxCOMPLEX), nullptr);
}

// An accessor of the other form converts the storage once, keeping every
// value; the conversions are counted.
TEST_F(HostTest, AccessorsOfTheOtherFormConvertTheStorage) {
  const std::vector<double> re = {1, -0.0, 3, 4.5}, im = {-1, 2, -0.0, 8};
  // The setting decides the storage of complex double arrays created from here on. Switching back
  // below leaves a as it is, so the array and the setting then disagree, which is what the test
  // needs.
  hostSetComplexStorage(hostInterleavedStorage);
  const Array a = hosttest::complexMatrix(2, 2, re, im);
  const Array single = hosttest::makeArray(hostSingle, true, 2, 2);
  hostSetComplexStorage(hostSplitStorage);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hostComplexStorageOf(a.get()), hostInterleavedStorage);
  EXPECT_EQ(hostComplexStorageOf(single.get()), hostSplitStorage) << "only complex doubles are interleaved";
  // The counter runs on over the whole process, so the test works with differences from this
  // value.
  const size_t before = hostStorageConversions();
  const mxComplexDouble* pairs = mxGetComplexDoubles(a.get());
  for (size_t e = 0; e < 4; ++e) {
    EXPECT_EQ(hosttest::bitsOf(pairs[e].real), hosttest::bitsOf(re[e]));
    EXPECT_EQ(hosttest::bitsOf(pairs[e].imag), hosttest::bitsOf(im[e]));
  }
  // The array was interleaved already, so asking for pairs converts nothing.
  EXPECT_EQ(hostStorageConversions(), before);
  // Reading the values uses both mxGetPr and mxGetPi, but the first of them converts the whole
  // array, so the counter moves by one and not by two.
  const hosttest::Values split = hosttest::readValues(a.get());  // mxGetPr, mxGetPi
  EXPECT_EQ(hostStorageConversions(), before + 1);
  EXPECT_EQ(hostComplexStorageOf(a.get()), hostSplitStorage);
  for (size_t e = 0; e < 4; ++e) {
    EXPECT_EQ(hosttest::bitsOf(split.re[e]), hosttest::bitsOf(re[e]));
    EXPECT_EQ(hosttest::bitsOf(split.im[e]), hosttest::bitsOf(im[e]));
  }
  // The pairs are fetched anew because the array has changed its storage since the first fetch.
  // The conversion back is counted as well, which makes two.
  pairs = mxGetComplexDoubles(a.get());
  EXPECT_EQ(hostStorageConversions(), before + 2);
  EXPECT_EQ(hosttest::bitsOf(pairs[1].real), hosttest::bitsOf(-0.0));
  EXPECT_EQ(pairs[3].imag, 8.0);
  EXPECT_EQ(mxGetScalar(a.get()), 1.0);
}

// ---- failure injection ----------------------------------------------------------

TEST_F(HostTest, CreationFailsAfterTheGivenNumberOfSuccesses) {
  // For 3 the calls go matrix, scalar, matrix, and then creation fails. The two functions take
  // turns because they draw on one common allowance.
  for (long successes : {0L, 1L, 3L}) {
    SCOPED_TRACE(successes);
    hostFailArrayCreationAfter(successes);
    // Keeps the arrays until the end of the pass and then releases them, so each pass leaves the
    // live count as it found it.
    std::vector<Array> made;
    for (long i = 0; i < successes; ++i) {
      made.emplace_back(i % 2 == 0 ? mxCreateDoubleMatrix(2, 2, mxCOMPLEX) : mxCreateDoubleScalar(1.0));
      EXPECT_NE(made.back(), nullptr) << i;
    }
    // Once the allowance is used up, failure is lasting and not a single event: three more
    // attempts through different functions all give null.
    EXPECT_EQ(mxCreateDoubleMatrix(2, 2, mxCOMPLEX), nullptr);
    EXPECT_EQ(mxCreateDoubleMatrix_800(2, 2, mxCOMPLEX), nullptr);
    EXPECT_EQ(mxCreateDoubleScalar(1.0), nullptr);
    // Test-side creation is not affected.
    const Array argument = hosttest::realScalar(1.0);
    EXPECT_NE(argument, nullptr);
    // Ends the injection, and the creation after it shows that the failures leave nothing behind.
    hostFailArrayCreationAfter(-1);
    const Array again(mxCreateDoubleScalar(2.0));
    EXPECT_NE(again, nullptr);
  }
}

// How many creations succeeded in the latest run of createUntilFailure.
int createdBeforeFailure = 0;

// Relies on the test having set a failure point. Without one the loop would go on until memory
// runs out.
void createUntilFailure(int, mxArray* plhs[], int, const mxArray*[]) {
  createdBeforeFailure = 0;
  while (mxCreateDoubleMatrix(1, 1, mxCOMPLEX) != nullptr) ++createdBeforeFailure;
  plhs[0] = nullptr;
}

// The failure point set outside the call holds inside it. The four arrays made before the failure
// are stored in no slot, so they come back as four freed temporaries, which shows that a function
// giving up halfway leaks nothing.
TEST_F(HostTest, FailureInjectionReachesIntoCallsAndTheirArraysAreFreed) {
  hostFailArrayCreationAfter(4);
  const CallOutcome outcome = callFunction(createUntilFailure, 1, {});
  EXPECT_EQ(createdBeforeFailure, 4);
  EXPECT_EQ(outcome.result().freedTemporaries, 4u);
  EXPECT_EQ(outcome.result().assigned, 0);
}

// ---- printed text ---------------------------------------------------------------

void printTwoMessages(int, mxArray*[], int, const mxArray*[]) {
  mexPrintf("Invalid argument %d; expects %s", 3, "x");
  mexPrintf("%s", "");
  // A width of 5 with two decimals turns 3.14159 into " 3.14", with a leading space that the test
  // expects to find.
  mexPrintf("|%5.2f|", 3.14159);
}

// The return value is the number of characters of that one call, while the captured text grows
// from call to call: "abc", nothing, then "42z".
TEST_F(HostTest, PrintedTextIsCapturedExactly) {
  EXPECT_EQ(mexPrintf("abc"), 3);
  EXPECT_EQ(mexPrintf("%s", ""), 0);
  EXPECT_EQ(mexPrintf("%d%c", 42, 'z'), 3);
  EXPECT_EQ(std::string(hostPrintedText(), hostPrintedLength()), "abc42z");
  hostClearPrintedText();
  EXPECT_EQ(hostPrintedLength(), 0u);
  EXPECT_STREQ(hostPrintedText(), "");

  // The %c writes a zero byte into the text. The length of 3 counts it, so the text has to be
  // taken with hostPrintedLength; read as a C string it would end after "a".
  EXPECT_EQ(mexPrintf("a%cb", 0), 3);
  EXPECT_EQ(std::string(hostPrintedText(), hostPrintedLength()), std::string("a\0b", 3));
  hostClearPrintedText();

  // 10000 characters and the newline make 10001, enough to show up a formatting buffer of modest
  // fixed size that cuts text off.
  const std::string longText(10000, 'q');
  EXPECT_EQ(mexPrintf("%s\n", longText.c_str()), 10001);
  EXPECT_EQ(std::string(hostPrintedText(), hostPrintedLength()), longText + "\n");
  hostClearPrintedText();

  const CallOutcome outcome = callFunction(printTwoMessages, 0, {});
  EXPECT_EQ(outcome.printed(), "Invalid argument 3; expects x| 3.14|");
  // The text printed during the call has moved into the outcome, so it cannot mix with what a
  // later call prints.
  EXPECT_EQ(hostPrintedLength(), 0u);
}

TEST_F(HostTest, EchoedTextStillReachesTheCapture) {
  testing::internal::CaptureStdout();
  // Echoing adds standard output as a second destination. It has to be switched off again within
  // the test, because the fixture does not reset it.
  hostEchoPrintedText(1);
  mexPrintf("echo %d", 1);
  hostEchoPrintedText(0);
  mexPrintf("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "echo 1");
  EXPECT_EQ(std::string(hostPrintedText(), hostPrintedLength()), "echo 1quiet");
}

}  // namespace

// ---- loading built MEX files ---------------------------------------------------

// The built files import this program's libmx and libmex: their arrays and
// printed text are the ones the test sees.
TEST_F(HostTest, BuiltMexFilesLoadAndShareTheHostWithTheTest) {
  // The module is declared before the outcomes of its calls, so it is destroyed after them.
  const hosttest::MexModule module(hosttest::mexPath("shrink"));
  ASSERT_TRUE(module.ok()) << module.path() << ": " << module.error();
  {
    // A wrong argument count is not a failed call: the status is 0, and the function reports the
    // error as printed text and leaves its slots empty.
    const CallOutcome outcome = module.call(2, {});
    EXPECT_EQ(outcome.status(), 0);
    EXPECT_EQ(outcome.result().assigned, 0);
    // rfind with position 0 returns 0 only if the text begins with the phrase, so whatever follows
    // the phrase is left open.
    EXPECT_EQ(outcome.printed().rfind("Incorrect number of arguments", 0), 0u) << outcome.printed();
  }
  const Array a = hosttest::complexMatrix(2, 3, std::vector<double>(6, 1.0), std::vector<double>(6, 2.0));
  const Array b = hosttest::complexMatrix(2, 3, std::vector<double>(6, 0.5), std::vector<double>(6, -1.0));
  const Array lambda = hosttest::realScalar(0.1);
  {
    const CallOutcome outcome = module.call(2, {a.get(), b.get(), lambda.get()});
    EXPECT_EQ(outcome.printed(), "");
    EXPECT_EQ(outcome.result().assigned, 2);
    EXPECT_EQ(outcome.result().slotOverrun, 0);
    // Three arguments and two outputs are live. The module's outputs appear in this program's
    // count, which they would not if it had brought along a host of its own.
    EXPECT_EQ(hostLiveArrays(), live_ + 3 + 2);
    for (int i = 0; i < 2; ++i) {
      const hosttest::Values v = outcome.values(i);
      EXPECT_TRUE(v.isComplex);
      EXPECT_EQ(v.m, 2u);
      EXPECT_EQ(v.n, 3u);
      EXPECT_EQ(v.re.size(), 6u);
    }
  }
}

// ---- the API declaration checked on load ----------------------------------------

// Each fixture imports mexPrintf under one form's name and declares an API
// and release (or none); the loader takes those whose declaration matches
// the names, with the release of that form.
TEST(HostApiCheck, LoadsOnlyFilesWhoseDeclarationMatchesTheirImports) {
  // For a refused file the text is the expected start of the loader's error, so the table fixes
  // the reason and not just the refusal.
  struct Case {
    const char* file;
    const char* refusal;  // null: loads
  };
  // A missing declaration counts as the separate-complex form: it loads with the plain name
  // mexPrintf and is refused with mexPrintf_800. The two release cases have an API that fits the
  // import and are refused for the release alone.
  const Case cases[] = {
      {"interleaved_declares_800", nullptr},
      {"separate_declares_700", nullptr},
      {"separate_undeclared", nullptr},
      {"interleaved_declares_700",
       "refused: the file declares API 0x07000000 (separate complex, release 0x2017b) but imports mexPrintf_800, a "
       "name of the interleaved-complex API"},
      {"interleaved_undeclared",
       "refused: the file has no API declaration (mexfilerequiredapiversion: the separate-complex form, as old "
       "files) but imports mexPrintf_800"},
      {"separate_declares_800",
       "refused: the file declares API 0x08000000 (interleaved complex, release 0x2018a) but imports mexPrintf, a "
       "name of the separate-complex API"},
      {"separate_declares_730", "refused: the file declares API 0x07300000, which this host does not run"},
      {"interleaved_declares_800_of_2017b",
       "refused: the file declares API 0x08000000 (interleaved complex, release 0x2017b), whose release is not that "
       "of the form (0x2018a)"},
      {"separate_declares_700_of_2018a",
       "refused: the file declares API 0x07000000 (separate complex, release 0x2018a), whose release is not that of "
       "the form (0x2017b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const hosttest::MexModule module(std::string(SHRINKAGE_API_FIXTURE_DIR) + "/" + c.file + ".mexa64");
    if (c.refusal == nullptr) {
      ASSERT_TRUE(module.ok()) << module.error();
      // Loading alone would not show that the imported print function works, so the file is called
      // too, and its text must arrive in this program's capture.
      const CallOutcome outcome = module.call(0, {});
      EXPECT_EQ(outcome.printed(), "api fixture called with 0 arguments");
    } else {
      EXPECT_FALSE(module.ok());
      // Only the beginning has to match, so the loader may add more after it.
      EXPECT_EQ(module.error().rfind(c.refusal, 0), 0u) << module.error();
    }
  }
}

// Both forms of every built function declare the API of the names they import.
TEST(HostApiCheck, BuiltFilesOfBothFormsPassTheCheck) {
  // The macro has to expand to a comma-separated list of C strings. The functions are only loaded
  // here, not called, so a failure points to the file or its declaration.
  for (const char* name : {SHRINKAGE_FUNCTION_NAMES}) {
    for (const std::string& path : {hosttest::mexPath(name), hosttest::interleavedMexPath(name)}) {
      const hosttest::MexModule module(path);
      EXPECT_TRUE(module.ok()) << path << ": " << module.error();
    }
  }
}

// ---- the interleaved API's entry points --------------------------------------

TEST(HostInterleavedApi, UninitialisedCreationHoldsThePoisonAndZeroedCreationZeros) {
  // This suite has no fixture to watch for leaks, so the test takes its own count and destroys its
  // arrays by hand.
  const size_t live = hostLiveArrays();
  mxArray* poisoned = mxCreateUninitNumericMatrix_800(3, 2, mxDOUBLE_CLASS, mxCOMPLEX);
  mxArray* zeroed = mxCreateNumericMatrix_800(3, 2, mxDOUBLE_CLASS, mxCOMPLEX);
  ASSERT_NE(poisoned, nullptr);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(hostComplexStorageOf(poisoned), hostInterleavedStorage);
  EXPECT_EQ(mxGetM_800(poisoned), 3u);
  EXPECT_EQ(mxGetN_800(poisoned), 2u);
  EXPECT_EQ(mxGetNumberOfElements_800(poisoned), 6u);
  EXPECT_TRUE(mxIsComplex_800(poisoned) && mxIsDouble_800(poisoned) && mxIsNumeric_800(poisoned));
  EXPECT_FALSE(mxIsSparse_800(poisoned));
  // The pairs are viewed as plain doubles: 3 * 2 elements with two parts each make the 12 values
  // of the loop.
  const double* p = reinterpret_cast<const double*>(mxGetComplexDoubles_800(poisoned));
  const double* z = reinterpret_cast<const double*>(mxGetComplexDoubles_800(zeroed));
  for (size_t k = 0; k < 12; ++k) {
    // The fill is defined as a bit pattern, so it is compared as bits. It lets a test recognise an
    // element that was not written after an uninitialised creation.
    EXPECT_EQ(hosttest::bitsOf(p[k]), HOST_POISON_BITS) << k;
    EXPECT_EQ(hosttest::bitsOf(z[k]), 0u) << k;
  }
  // A real array is filled the same way, but its data is reached through mxGetDoubles_800, as the
  // pair accessor gives null for it.
  mxArray* real = mxCreateUninitNumericMatrix_800(1, 3, mxDOUBLE_CLASS, mxREAL);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(mxGetComplexDoubles_800(real), nullptr);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(hosttest::bitsOf(mxGetDoubles_800(real)[k]), HOST_POISON_BITS);
  // The uninitialised creation refuses the single class and returns null.
  EXPECT_EQ(mxCreateUninitNumericMatrix_800(1, 1, mxSINGLE_CLASS, mxREAL), nullptr);
  mxDestroyArray_800(poisoned);
  mxDestroyArray_800(zeroed);
  mxDestroyArray_800(real);
  EXPECT_EQ(hostLiveArrays(), live);
}

// The loop bench's setting: without the poison the uninitialised creation
// still makes a whole array (a malloc block without guard pages), the
// zeroed creation beside it still zeroes, and the poison comes back with
// the setting.
TEST(HostInterleavedApi, UninitialisedCreationWithoutThePoisonLeavesTheOtherCreationsAlone) {
  const size_t live = hostLiveArrays();
  const int guarded = hostGuardPagesEnabled();
  // Both kinds of block are tried, since plain and guarded ones get their memory in different
  // ways. The poison is off at the start of each pass and on again before its end.
  for (int guard : {0, 1}) {
    hostSetGuardPages(guard);
    hostSetUninitialisedPoison(0);
    // Small blocks: the zeroed one can take the plain one's heap block.
    mxArray* plain = mxCreateUninitNumericMatrix_800(30, 20, mxDOUBLE_CLASS, mxCOMPLEX);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(mxGetNumberOfElements_800(plain), 600u);
    double* d = reinterpret_cast<double*>(mxGetComplexDoubles_800(plain));
    // Dirties the block before it is freed. If the zeroed creation then got the same memory and
    // skipped the clearing, the 1.0 values would show.
    for (size_t k = 0; k < 2 * 600; ++k) d[k] = 1.0;
    mxDestroyArray_800(plain);
    mxArray* zeroed = mxCreateNumericMatrix_800(30, 20, mxDOUBLE_CLASS, mxCOMPLEX);
    ASSERT_NE(zeroed, nullptr);
    const double* z = reinterpret_cast<const double*>(mxGetComplexDoubles_800(zeroed));
    // ASSERT stops at the first bad element, where EXPECT could report 1200 of them.
    for (size_t k = 0; k < 2 * 600; ++k) ASSERT_EQ(hosttest::bitsOf(z[k]), 0u) << guard << " " << k;
    // Acts on creations from here on, as the next array shows. Later tests rely on the poison, so
    // it must not stay off.
    hostSetUninitialisedPoison(1);
    mxArray* poisoned = mxCreateUninitNumericMatrix_800(2, 1, mxDOUBLE_CLASS, mxCOMPLEX);
    ASSERT_NE(poisoned, nullptr);
    const double* p = reinterpret_cast<const double*>(mxGetComplexDoubles_800(poisoned));
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(hosttest::bitsOf(p[k]), HOST_POISON_BITS) << guard << " " << k;
    mxDestroyArray_800(zeroed);
    mxDestroyArray_800(poisoned);
  }
  // Puts back the setting found at the start and not a fixed one, because builds differ in their
  // default.
  hostSetGuardPages(guarded);
  EXPECT_EQ(hostLiveArrays(), live);
}

// The uninitialised creation and the scalar creation share one allowance: the first call uses it
// up, and both that follow give null.
TEST(HostInterleavedApi, FailureInjectionGovernsTheUninitialisedCreation) {
  hostFailArrayCreationAfter(1);
  mxArray* first = mxCreateUninitNumericMatrix_800(2, 2, mxDOUBLE_CLASS, mxCOMPLEX);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(mxCreateUninitNumericMatrix_800(2, 2, mxDOUBLE_CLASS, mxCOMPLEX), nullptr);
  EXPECT_EQ(mxCreateDoubleScalar_800(1.0), nullptr);
  // There is no TearDown here to end the injection, and left on it would make creations in later
  // tests fail.
  hostFailArrayCreationAfter(-1);
  mxDestroyArray_800(first);
}
