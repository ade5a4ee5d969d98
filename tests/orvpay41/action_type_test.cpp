/*
 * Pins the action-type table: for each type string, its ten profile flags and its connection kind;
 * the labels found by name; that every row is reached by its own name, appears once and carries
 * its handlers; and that any other string, the empty one included, runs with the unknown row.
 * Lookup accepts "SecurePay" and "FormPay" as well as the lower-case names, but it does not accept
 * a trailing or inner space.
 */
#include "action_type.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "action_row.h"

namespace orv {
namespace {

using test::RowOf;

TEST(TypeProfile, EveryTypeAndTheDefault) {
  // Flags in column order: TID, keys, field encryption, escrow encryption, signing | reply
  // signature, decryption, awaits Ack, net cancel after receive / after reply failure.
  struct Case {
    std::string_view type;
    std::string_view before;
    ConnectionKind kind;
    std::string_view after;
  };
  using K = ConnectionKind;
  // Reading one case: "receipt" makes a TID, loads keys, encrypts fields, signs and goes to the
  // standard port. It then checks and decrypts the reply and awaits an Ack. It cancels after a
  // reply failure but not after a receive failure. "refund" and "" lie outside the table, so their
  // two rows pin the default profile.
  const Case cases[] = {
      {"securepay", "YY--Y", K::Standard, "YYYYY"},
      {"SecurePay", "YY--Y", K::Standard, "YYYYY"},
      {"secure_pay", "YY--Y", K::Standard, "YYYYY"},
      {"formpay", "YYY-Y", K::Standard, "YYYYY"},
      {"ocbsave", "YY--Y", K::Standard, "YYYYY"},
      {"receipt", "YYY-Y", K::Standard, "YYY-Y"},
      {"auth", "YY--Y", K::Standard, "YY--Y"},
      {"formauth", "YYY-Y", K::Standard, "YY-YY"},
      {"auth_bill", "YY--Y", K::Billing, "YY--Y"},
      {"formauth_bill", "YYY-Y", K::Billing, "YY--Y"},
      {"reqrealbill", "YYY-Y", K::Billing, "YY-YY"},
      {"repay", "YYY-Y", K::Standard, "YY---"},
      {"cancel", "-Y--Y", K::Standard, "-----"},
      {"capture", "-Y--Y", K::Standard, "-----"},
      {"confirm", "-Y--Y", K::Confirm, "-----"},
      {"ocbquery", "-----", K::OcbQuery, "-----"},
      {"ESCROW", "---Y-", K::Escrow, "-----"},
      {"refund", "-Y--Y", K::Standard, "Y--YY"},
      {"", "-Y--Y", K::Standard, "Y--YY"},
  };
  for (const Case& c : cases) {
    const TypeProfile& p = RowOf(c.type).profile;
    // Renders the flags as Y or - in the order given, so a failing case shows which column
    // differs.
    const auto flags = [](std::initializer_list<bool> values) {
      std::string text;
      for (const bool v : values) text += v ? 'Y' : '-';
      return text;
    };
    EXPECT_EQ(flags({p.makesTid, p.loadsKeys, p.encryptsFields, p.encryptsEscrow, p.signsRequest}),
              c.before)
        << c.type;
    EXPECT_EQ(p.connectionKind, c.kind) << c.type;
    EXPECT_EQ(flags({p.checksReplySignature, p.decryptsReply, p.awaitsAck,
                     p.netCancelAfterReceiveFailure, p.netCancelAfterReplyFailure}),
              c.after)
        << c.type;
  }
}

// FindActionType returns a pointer. A row it finds may have an empty label, and a type outside the
// table gives nullptr, which is compared rather than dereferenced.
TEST(TypeLabel, LabelsByType) {
  EXPECT_EQ(FindActionType("FormPay")->label, "지불");
  EXPECT_EQ(FindActionType("receipt")->label, "현금영수증발행");
  EXPECT_EQ(FindActionType("formauth_bill")->label, "");
  EXPECT_EQ(FindActionType("refund"), nullptr);
}

// A row without one of its parts would fail only a run of its type that needs that part.
TEST(ActionType, EveryRowIsFoundByItsNameAndHasEveryPart) {
  // The set fails a name used twice even when lookup returns the first of the two rows.
  std::set<std::string> names;
  for (const ActionType& row : ActionTypes()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindActionType(row.name), &row);
    EXPECT_TRUE(names.insert(std::string(row.name)).second);
    EXPECT_NE(row.fieldCheck, nullptr);
    EXPECT_NE(row.reply, nullptr);
    EXPECT_NE(row.dump, nullptr);
    // A row has a request builder exactly when its form is Header.
    EXPECT_EQ(row.request != nullptr, row.form == MessageForm::Header);
  }
  EXPECT_EQ(names.size(), 16u);
}

TEST(ActionType, AValueOutsideTheTableRunsWithTheUnknownRow) {
  // The lookup ignores neither a trailing space nor an inner space, so these strings count as
  // unknown.
  for (const std::string_view type : {"refund", "", "repay ", "secure pay"}) {
    EXPECT_EQ(FindActionType(type), nullptr) << type;
    EXPECT_EQ(&RowOf(type), &kUnknownActionType) << type;
  }
  // The unknown row builds no request of its own but still has a field check, a reply handler and
  // a dump.
  EXPECT_EQ(kUnknownActionType.request, nullptr);
  EXPECT_NE(kUnknownActionType.fieldCheck, nullptr);
  EXPECT_NE(kUnknownActionType.reply, nullptr);
  EXPECT_NE(kUnknownActionType.dump, nullptr);
}

}  // namespace
}  // namespace orv
