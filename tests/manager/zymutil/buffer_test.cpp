// zymutil::CBuffer: ownership, bounds and overlapping copies.
#include "zymutil/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zymutil/exceptions.h"

using zymutil::CBuffer;

namespace {

// Goes through copyData, so the buffer owns its bytes and the string may go away. The length is
// passed along, so zero bytes in the text would be kept.
CBuffer bytes(const std::string& text) {
  CBuffer buffer;
  buffer.copyData(text.data(), text.size());
  return buffer;
}

// Takes the length from the buffer and does not look for a terminator. This lets the Erase case
// compare two zero bytes.
std::string text(const CBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getDataLen());
}

// An operation on a buffer and what it must leave or throw.
struct BufferCase {
  const char* name;
  std::string before;
  // Gets the buffer by reference, so an operation can pass the buffer's own bytes as the source.
  // For "abcdef", Put(2, getData() + 1, 4) moves "bcde" to position 2 and gives "abbcde"; a plain
  // front-to-back copy would read bytes it had just written and give "abbbbb".
  std::function<void(CBuffer&)> operation;
  std::string after;   // the bytes afterwards (unchanged when it throws)
  const char* thrown;  // the exception's text, or null
};

// GoogleTest finds this by its name and argument type and shows the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.name; }

class BufferOperation : public ::testing::TestWithParam<BufferCase> {};

// The content is compared after both branches, so an operation that throws must also leave the
// buffer as it was. A refused call therefore has to be recognised before anything is written.
TEST_P(BufferOperation, Gives) {
  const BufferCase& c = GetParam();
  CBuffer buffer = bytes(c.before);
  if (c.thrown == nullptr) {
    c.operation(buffer);
  } else {
    try {
      c.operation(buffer);
      ADD_FAILURE() << "no exception";
    } catch (const zymutil::Exception& error) {
      EXPECT_STREQ(error.what(), c.thrown);
      EXPECT_EQ(error.getCode(), -1);
    }
  }
  EXPECT_EQ(text(buffer), c.after);
  // The pointer is null exactly when the length is zero; this must hold after each operation,
  // including those that empty the buffer.
  EXPECT_EQ(buffer.getData() == nullptr, buffer.getDataLen() == 0);
}

// Three bytes without a terminator. The wrapping case passes a far greater length with it, so Put
// has to refuse before it reads the source.
const unsigned char kXyz[] = {'x', 'y', 'z'};

// A write has to end inside the buffer: 2 + 3 fits into "abcde" but not into "abcd". The sum alone
// cannot decide this, since 2 + (SIZE_MAX - 1) wraps round to 0. A null source or a zero length
// does nothing, and this goes before the bounds: Put(9, nullptr, 3) does not throw. When a buffer
// is appended in part, the length comes before the position, so 3, 2 takes "234" from "0123456".
const BufferCase kCases[] = {
    {"PutInside", "abcde", [](CBuffer& b) { b.Put(2, kXyz, 3); }, "abxyz", nullptr},
    {"PutPastTheEnd", "abcd", [](CBuffer& b) { b.Put(2, kXyz, 3); }, "abcd", "invalid buffer space"},
    {"PutPositionPastTheEnd", "abcd", [](CBuffer& b) { b.Put(5, kXyz, 0 + 1); }, "abcd", "invalid buffer space"},
    // pos + len wraps round to a small number.
    {"PutLengthWrapping", "abcd", [](CBuffer& b) { b.Put(2, kXyz, SIZE_MAX - 1); }, "abcd", "invalid buffer space"},
    {"PutNullSource", "abcd", [](CBuffer& b) { b.Put(9, nullptr, 3); }, "abcd", nullptr},
    {"PutNothing", "abcd", [](CBuffer& b) { b.Put(9, kXyz, 0); }, "abcd", nullptr},
    {"PutOwnStart", "abcd", [](CBuffer& b) { b.Put(1, b.getData(), 2); }, "abcd",
     "buffer cannot be appended to itself"},
    {"PutOverlappingForward", "abcdef", [](CBuffer& b) { b.Put(2, b.getData() + 1, 4); }, "abbcde", nullptr},
    {"PutOverlappingBackward", "abcdef", [](CBuffer& b) { b.Put(0, b.getData() + 1, 4); }, "bcdeef", nullptr},
    {"AppendBytes", "ab", [](CBuffer& b) { b.Append(kXyz, 3); }, "abxyz", nullptr},
    {"AppendToEmpty", "", [](CBuffer& b) { b.Append(kXyz, 2); }, "xy", nullptr},
    {"AppendNullSource", "ab", [](CBuffer& b) { b.Append(nullptr, 3); }, "ab", nullptr},
    {"AppendOwnBytes", "abc", [](CBuffer& b) { b.Append(b.getData() + 1, 2); }, "abcbc", nullptr},
    {"AppendBufferPart", "ab", [](CBuffer& b) { b.Append(bytes("0123456"), 3, 2); }, "ab234", nullptr},
    {"AppendBufferWhole", "ab", [](CBuffer& b) { b.Append(bytes("xyz")); }, "abxyz", nullptr},
    {"AppendBufferTooShort", "ab", [](CBuffer& b) { b.Append(bytes("xyz"), 2, 2); }, "ab",
     "invalid buffer length specified"},
    {"AppendBufferLengthWrapping", "ab", [](CBuffer& b) { b.Append(bytes("xyz"), SIZE_MAX, 2); }, "ab",
     "invalid buffer length specified"},
    {"AppendBufferNothing", "ab", [](CBuffer& b) { b.Append(bytes("xyz"), 0, 9); }, "ab", nullptr},
    {"AppendItself", "ab", [](CBuffer& b) { b.Append(b); }, "ab", "buffer cannot be appended to itself"},
    {"CopyData", "ab", [](CBuffer& b) { b.copyData("wxyz", 4); }, "wxyz", nullptr},
    {"CopyNull", "ab", [](CBuffer& b) { b.copyData(nullptr, 4); }, "", nullptr},
    {"CopyOwnStart", "abcd", [](CBuffer& b) { b.copyData(b.getData(), 2); }, "abcd", nullptr},
    // From inside its own bytes: copied before they are freed.
    {"CopyFromInside", "abcdef", [](CBuffer& b) { b.copyData(b.getData() + 2, 3); }, "cde", nullptr},
    {"AssignOther", "ab", [](CBuffer& b) { b = bytes("xyz"); }, "xyz", nullptr},
    {"AssignItself", "ab", [](CBuffer& b) { b = b; }, "ab", nullptr},
    {"SetData", "ab", [](CBuffer& b) { b.setData(new unsigned char[1]{'q'}, 1); }, "q", nullptr},
    {"SetOwnData", "abc", [](CBuffer& b) { b.setData(b.getData(), 2); }, "ab", nullptr},
    {"Empty", "ab", [](CBuffer& b) { b.Empty(); }, "", nullptr},
    {"Erase", "ab", [](CBuffer& b) { b.Erase(); }, std::string(2, '\0'), nullptr},
    {"IndexAtLength", "ab", [](CBuffer& b) { (void)static_cast<const CBuffer&>(b)[2]; }, "ab",
     "buffer index out of range"},
};

// The names become part of the test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Operations, BufferOperation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST(Buffer, ConstructionAndCopies) {
  EXPECT_EQ(CBuffer().getDataLen(), 0u);
  EXPECT_EQ(CBuffer().getData(), nullptr);
  EXPECT_EQ(CBuffer(size_t{5}).getDataLen(), 5u);
  // Allocated with new[] and handed over to the buffer below, so the test must not delete it.
  unsigned char* owned = new unsigned char[3]{'a', 'b', 'c'};
  const CBuffer taken(owned, 3);
  EXPECT_EQ(taken.getData(), owned);  // taken over, not copied
  const CBuffer copy(taken);
  // A copy needs memory of its own; with a shared pointer both buffers would free the same block.
  EXPECT_NE(copy.getData(), taken.getData());
  EXPECT_EQ(text(copy), "abc");
  EXPECT_EQ(copy[0], 'a');
  EXPECT_EQ(CBuffer(CBuffer()).getData(), nullptr);
  EXPECT_EQ(CBuffer::ms_emptyBuf.getDataLen(), 0u);
}

// Length and content both count: "ab" is not equal to "abc", although it is a prefix of it. Two
// empty buffers are equal.
TEST(Buffer, Equality) {
  EXPECT_TRUE(CBuffer().Equals(CBuffer()));
  EXPECT_TRUE(bytes("abc").Equals(bytes("abc")));
  EXPECT_FALSE(bytes("abc").Equals(bytes("abd")));
  EXPECT_FALSE(bytes("abc").Equals(bytes("ab")));
  EXPECT_FALSE(bytes("").Equals(bytes("a")));
}

TEST(Buffer, ListKeepsCopies) {
  zymutil::TBufferList list;
  CBuffer original = bytes("abc");
  list.Add(original);
  // Erase overwrites the bytes with zeros in place, so an entry sharing the original's memory
  // would show the change.
  original.Erase();
  EXPECT_EQ(text(list[0]), "abc");
  list.RemoveAt(0);
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
