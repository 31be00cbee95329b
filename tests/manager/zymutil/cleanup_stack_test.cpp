// zymutil::CleanupStack: what it deletes, and in which order.
#include "zymutil/cleanup_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes its name into a shared list when it is deleted.
class Tracked : public zymutil::CZYMObject {
 public:
  // Keeps a reference to the list and writes to it on destruction, so the list has to be declared
  // before the objects and outlive them.
  Tracked(std::string name, std::vector<std::string>& deleted) : m_name(std::move(name)), m_deleted(deleted) {}
  ~Tracked() override { m_deleted.push_back(m_name); }

 private:
  std::string m_name;
  std::vector<std::string>& m_deleted;
};

// The order is that of a queue: the object pushed first goes first. A null pointer may be pushed
// and leaves no trace.
TEST(CleanupStack, DeletesInPushOrder) {
  std::vector<std::string> deleted;
  {
    // The inner block ends the stack's life, which triggers the deletions before the list is
    // checked.
    zymutil::CleanupStack stack;
    stack.Push(new Tracked("first", deleted));
    stack.Push(nullptr);
    stack.Push(new Tracked("second", deleted));
    stack.Push(new Tracked("third", deleted));
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(CleanupStack, PopGivesTheLastBack) {
  std::vector<std::string> deleted;
  Tracked* kept = new Tracked("kept", deleted);
  {
    zymutil::CleanupStack stack;
    stack.Pop();  // empty: nothing happens
    stack.Push(new Tracked("owned", deleted));
    stack.Push(kept);
    // Takes the last object off without deleting it, so the test owns it again and deletes it at
    // the end.
    stack.Pop();
  }
  EXPECT_EQ(deleted, std::vector<std::string>{"owned"});
  delete kept;
}

TEST(CleanupStack, DetachAllLeavesNothingToDelete) {
  std::vector<std::string> deleted;
  // These are local variables, which must never be passed to delete, so DetachAll has to run
  // before the stack is destroyed.
  Tracked first("first", deleted);
  Tracked second("second", deleted);
  {
    zymutil::CleanupStack stack;
    stack.Push(&first);
    stack.Push(&second);
    stack.DetachAll();
  }
  EXPECT_TRUE(deleted.empty());
}

TEST(CleanupStack, DeleteAllEmptiesIt) {
  std::vector<std::string> deleted;
  zymutil::CleanupStack stack;
  stack.Push(new Tracked("a", deleted));
  stack.DeleteAll();
  EXPECT_EQ(deleted, std::vector<std::string>{"a"});
  // A second call finds nothing left; deleting "a" again would be undefined behaviour.
  stack.DeleteAll();
  EXPECT_EQ(deleted.size(), 1u);
}

}  // namespace
