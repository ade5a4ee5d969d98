/*
 * Tests how a Transaction takes named fields and its action type, and how a TransactionTable
 * issues, finds and destroys handles. SetField and SetActionType resolve a type name to a row of
 * the action table and its label, and a failed log freezes the fields but not the type. The table
 * hands out shared pointers, so a caller's reference outlives Destroy, and a table built for a
 * server place issues only handles of that place.
 */
#include "transaction.h"

#include <gtest/gtest.h>

#include <set>

#include "transaction_table.h"

namespace orv {
namespace {

// Lookup ignores case, so "SecurePay" finds the "securepay" row. An unknown name is still stored
// in fields.type and points action at kUnknownActionType, but typeLabel keeps the previous label.
// A known row always replaces the label, even with an empty one, as formauth_bill shows.
TEST(SetField, TypePicksItsRowAndLabelAndUnknownTypesKeepTheLabel) {
  Transaction t(1);
  SetField(t, "TYPE", "SecurePay");
  EXPECT_EQ(t.action, FindActionType("securepay"));
  EXPECT_EQ(t.typeLabel, "지불");
  SetField(t, "type", "nosuchtype");
  EXPECT_EQ(t.fields.type, "nosuchtype");
  EXPECT_EQ(t.action, &kUnknownActionType);
  EXPECT_EQ(t.typeLabel, "지불");
  SetActionType(t, "formauth_bill");
  EXPECT_EQ(t.action, FindActionType("formauth_bill"));
  EXPECT_EQ(t.typeLabel, "");
  SetActionType(t, "receipt");
  EXPECT_EQ(t.typeLabel, "현금영수증발행");
}

// A handle whose log failed keeps that failure: fields stay as they were, the type alone moves.
TEST(SetField, AfterALogFailureOnlyTheActionTypeChanges) {
  Transaction t(1);
  SetField(t, "mid", "before");
  // From here SetField leaves mid unchanged. SetField's "type" leaves action at
  // kUnknownActionType, while SetActionType still resolves "cancel" to its row and label.
  t.logFailed = 1;
  SetField(t, "mid", "after");
  SetField(t, "type", "cancel");
  EXPECT_EQ(t.fields.mid, "before");
  EXPECT_EQ(t.action, &kUnknownActionType);
  SetActionType(t, "cancel");
  EXPECT_EQ(t.action, FindActionType("cancel"));
  EXPECT_EQ(t.typeLabel, "취소");
}

TEST(TransactionTable, HandlesArePositiveUniqueAndNotReused) {
  TransactionTable table;
  std::set<int> seen;
  for (int i = 0; i < 100; ++i) {
    const int handle = table.Initialize();
    EXPECT_GT(handle, 0);
    EXPECT_TRUE(seen.insert(handle).second);
    // Odd iterations destroy their handle, so uniqueness is checked against freed handles as well
    // as live ones.
    if (i % 2) table.Destroy(handle);
  }
  const int last = *seen.rbegin();
  table.Destroy(last);
  EXPECT_EQ(table.Find(last), nullptr);
  // Freeing the highest handle issued and initializing again must not hand back that handle or any
  // earlier one.
  EXPECT_EQ(seen.count(table.Initialize()), 0u);
}

// A server of a farm issues only the handles of its place, and never one of fewer than three
// digits, wherever it starts counting.
TEST(TransactionTable, HandlesKeepToTheServersPlace) {
  struct Case {
    ServerPlace place;
    int first;
  };
  // With place {2, 3}, the last three digits modulo 3 must be 1: 100 passes because 100 % 1000 % 3
  // is 1. With {100, 100}, they must end in 99, as 199 does. The start 99,999,990 tests counting
  // near a large value.
  const Case cases[] = {{{1, 1}, 1}, {{2, 3}, 1}, {{7, 7}, 99'999'990}, {{100, 100}, 5000}};
  for (const Case& c : cases) {
    TransactionTable table(c.place, c.first);
    std::set<int> seen;
    for (int i = 0; i < 30; ++i) {
      const int handle = table.Initialize();
      EXPECT_GE(handle, 100);
      EXPECT_EQ(handle % 1000 % c.place.count, c.place.number - 1) << handle;
      EXPECT_TRUE(seen.insert(handle).second);
    }
  }
}

TEST(TransactionTable, UnknownHandlesFindNothing) {
  TransactionTable table;
  // Zero and negative handles never name a transaction, and destroying a handle that was never
  // issued must do nothing.
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(-1), nullptr);
  table.Destroy(0);
  table.Destroy(12345);
  const int handle = table.Initialize();
  ASSERT_NE(table.Find(handle), nullptr);
  EXPECT_EQ(table.Find(handle)->handle, handle);
  EXPECT_FALSE(table.Find(handle)->fields.moduleDirectory.empty());
}

TEST(TransactionTable, ATransactionInUseOutlivesItsDestroy) {
  TransactionTable table;
  const int handle = table.Initialize();
  // Find returns a shared_ptr, so this reference keeps the Transaction alive after Destroy has
  // removed it from the table.
  std::shared_ptr<Transaction> inUse = table.Find(handle);
  table.Destroy(handle);
  EXPECT_EQ(table.Find(handle), nullptr);
  inUse->fields.SetNamedField("mid", "still usable");
  EXPECT_EQ(inUse->fields.mid, "still usable");
}

}  // namespace
}  // namespace orv
