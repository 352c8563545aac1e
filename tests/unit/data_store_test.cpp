/*
 * Runs DataStore against real databases and checks its results. Each parameterized test builds a
 * person table, creates a store from kPersonForm and binds it to the database's transaction
 * object. It then checks retrieval, typed editing, row status flags, writing back through update,
 * filtering, copying, reselecting and property access. Writes are committed through db.sqlca() and
 * read back on a second connection. The two plain TESTs, decimal rounding and parse_entry, use no
 * database.
 */
#include "framework/runtime/forms/data_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/test_database.h"

namespace shenbao::testing {
namespace {

// The retrieve statement takes :dept from the single argument, and update=person names the table
// that update writes. code is the key the written rows are matched by. name is char(4), which the
// tests use for length checks counted in characters: four Chinese characters fit. older is
// computed as age + 1 and is read with getitem_any.
constexpr const char* kPersonForm = R"(form(name=d_person style=grid)
header(height=24)
detail(height=24)
table(retrieve="select code, name, age, born from person where dept = :dept order by code" update=person)
argument(name=dept type=char(10))
column(name=code type=char(10) key=yes update=yes band=detail x=0 y=0 width=60 height=20)
column(name=name type=char(4) update=yes band=detail x=60 y=0 width=60 height=20)
column(name=age type=long update=yes band=detail x=120 y=0 width=60 height=20)
column(name=born type=datetime update=yes band=detail x=180 y=0 width=80 height=20)
compute(name=older expression="age + 1" band=detail x=260 y=0 width=40 height=20)
)";

// Parameterized by Backend, so every TEST_P runs once per database listed in the instantiation at
// the end.
class DataStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Checked before any statement runs, since every step below needs a working connection.
    SHENBAO_REQUIRE_DATABASE(db);
    // Seeds three rows of dept 'a', where only 001 has a birth date, and one row of dept 'b'.
    // Tests reuse that row's code 009 to force a duplicate-key failure.
    db.run(
        "create table person (code varchar(10) primary key, name varchar(4), age integer, born timestamp, "
        "dept varchar(10));\n"
        "insert into person values ('001', '张三', 40, '1969-03-01 00:00:00', 'a');\n"
        "insert into person values ('002', '李四', 30, null, 'a');\n"
        "insert into person values ('003', '王五', 20, null, 'a');\n"
        "insert into person values ('009', '赵六', 50, null, 'b');\n");
    // create answers an empty string on success and the error text otherwise.
    ASSERT_EQ(ds.create(kPersonForm), "");
    // Must come before retrieve or update. The tests commit through the same sqlca, so the store's
    // statements share its transaction.
    ds.settransobject(&db.sqlca());
  }

  // The table's rows of dept 'a' as "code name age" lines, read on another connection.
  std::vector<std::string> stored() {
    std::vector<std::string> rows;
    // A separate connection shows what the database holds for another session, not the store's own
    // view of its rows.
    auto other = db.connect_again();
    // Rows the store inserts never set dept, because the form has no such column, so they are
    // found only through "dept is null".
    other->query("select code, name, age from person where dept = 'a' or dept is null order by code", {},
                 [&](const ResultRow& row) {
                   // A null value prints as "null", as in the expected "004 新人 null".
                   rows.push_back(row.get(0).to_string() + " " + row.get(1).to_string() + " " + row.get(2).to_string());
                   return true;
                 });
    return rows;
  }

  // Declared before ds, so the database exists before the store that uses it.
  TestDatabase db{GetParam()};
  DataStore ds;
};

TEST_P(DataStoreTest, RetrieveReadsTypedRowsByArgument) {
  // retrieve answers the number of rows read. Rows are numbered from 1.
  ASSERT_EQ(ds.retrieve({"a"}), 3) << ds.last_error();
  EXPECT_EQ(ds.getitem(1, "name"), Value("张三"));
  EXPECT_EQ(ds.getitem(1, "age"), Value(40));
  EXPECT_EQ(ds.getitem(1, "born"), Value(DateTime::from_civil(1969, 3, 1)));
  EXPECT_TRUE(ds.getitem(2, "born").is_null());
  // Row 3 is 003 with age 20, so older gives 20 + 1 = 21.
  EXPECT_EQ(ds.getitem_any(3, "older"), Value(21));
  EXPECT_EQ(ds.getrow(), 1);
  // A statement that matches nothing answers 0, not an error.
  EXPECT_EQ(ds.retrieve({"none"}), 0);
  // Too few arguments is an error: -1, with a reason in last_error.
  EXPECT_EQ(ds.retrieve({}), -1) << "missing argument";
  EXPECT_NE(ds.last_error().find("arguments"), std::string::npos);
}

TEST_P(DataStoreTest, SetitemRefusesWrongTypesAndLongTexts) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  // long accepts a double only when it is whole, so 41.0 passes and 4.5 does not. char(4) counts
  // characters rather than bytes. Null is accepted by every type.
  static const struct {
    const char* name;
    const char* column;
    Value value;
    int expected;
  } cases[] = {
      {"text into long", "age", Value("41"), -1},
      {"number with fraction into long", "age", Value(4.5), -1},
      {"whole number as number into long", "age", Value(41.0), 1},
      {"four Chinese characters fit char(4)", "name", Value("欧阳修文"), 1},
      {"five do not", "name", Value("欧阳修文字"), -1},
      {"number into char", "name", Value(5), -1},
      {"text into datetime", "born", Value("2009-01-01"), -1},
      {"null anywhere", "born", Value(), 1},
      {"unknown column", "nosuch", Value(1), -1},
  };
  for (const auto& c : cases) {
    // setitem answers 1 or -1, and each refusal leaves a reason in last_error.
    EXPECT_EQ(ds.setitem(1, c.column, c.value), c.expected) << c.name;
    if (c.expected < 0) {
      EXPECT_FALSE(ds.last_error().empty()) << c.name;
    }
  }
  // There are only three rows, so row 9 is refused.
  EXPECT_EQ(ds.setitem(9, "age", Value(1)), -1) << "no such row";
}

TEST_P(DataStoreTest, UpdateWritesNewChangedAndDeletedRowsThenResetsFlags) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  ds.setitem(1, "age", Value(41));         // changed
  ds.deleterow(2);                          // deleted
  // insertrow(0) appends the row and answers its number, here 4.
  const long added = ds.insertrow(0);       // new
  ds.setitem(added, "code", Value("004"));
  ds.setitem(added, "name", Value("新人"));
  ds.insertrow(0);                          // new and never touched: not written
  // The two counted rows are the changed row 1 and the edited new row. The untouched new row is
  // not counted.
  EXPECT_EQ(ds.modifiedcount(), 2);
  EXPECT_EQ(ds.deletedcount(), 1);
  EXPECT_EQ(ds.getitemstatus(1), RowStatus::DataModified);
  EXPECT_EQ(ds.getitemstatus(added), RowStatus::NewModified);

  // update answers 1 on success. It does not commit; the test commits through sqlca.
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  ASSERT_EQ(db.sqlca().commit(), 0);
  // The new row has no dept, so it is read back through "dept is null".
  EXPECT_EQ(stored(), (std::vector<std::string>{"001 张三 41", "003 王五 20", "004 新人 null"}));
  EXPECT_EQ(ds.modifiedcount(), 0);
  EXPECT_EQ(ds.deletedcount(), 0);
  // After a successful update, rows go back to NotModified and both counts are 0.
  EXPECT_EQ(ds.getitemstatus(1), RowStatus::NotModified);
  // Nothing left to write: a second update runs no statement.
  EXPECT_EQ(ds.update(), 1);
}

// A value set as retrieved (a marker) leaves the row as it was: unchanged rows stay unchanged,
// and a changed row still writes only what the user changed.
TEST_P(DataStoreTest, ValueSetAsRetrievedIsNeverWritten) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  // revision rises whenever what the store shows changes, even when no status flag changes.
  const uint64_t before = ds.revision();
  ASSERT_EQ(ds.setitem_as_retrieved(2, "name", Value("标记")), 1);
  EXPECT_GT(ds.revision(), before) << "what the form shows changed";
  EXPECT_EQ(ds.getitemstatus(2), RowStatus::NotModified);
  ds.setitem(1, "age", Value(41));
  ASSERT_EQ(ds.setitem_as_retrieved(1, "name", Value("标记")), 1);
  // Column 2 is name in definition order. It stays unflagged even though row 1 is DataModified
  // through its age.
  EXPECT_FALSE(ds.item_modified(1, 2));
  EXPECT_EQ(ds.modifiedcount(), 1);
  // The length rule still applies: five characters into char(4) answer -1.
  EXPECT_EQ(ds.setitem_as_retrieved(1, "name", Value("五个字太长")), -1) << "held to the column's length";
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  ASSERT_EQ(db.sqlca().commit(), 0);
  // Only age 41 reaches row 001. Both marker names stay out of the table.
  EXPECT_EQ(stored(), (std::vector<std::string>{"001 张三 41", "002 李四 30", "003 王五 20"}));
}

// Many new rows are written many to a statement: every one of them, each with its own values
// and null where it has none, in batches and in the rows left over; and a failure in any
// batch keeps nothing.
TEST_P(DataStoreTest, ManyNewRowsAreAllWrittenOrNoneIs) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  constexpr int kAdded = 150;
  for (int i = 0; i < kAdded; ++i) {
    // Rows 1 to 3 are retrieved, so new row r holds i = r - 4.
    const long row = ds.insertrow(0);
    char code[8];
    std::snprintf(code, sizeof code, "n%03d", i);
    ds.setitem(row, "code", Value(code));
    // Age is set only when i % 3 is not 0. So n000 keeps a null age, and n001 gets 1.
    if (i % 3 != 0) ds.setitem(row, "age", Value(i));
  }
  // With 153 rows this is row 133, i = 129, code n129, whose age stays null because 129 % 3 == 0.
  ds.setitem(ds.rowcount() - 20, "code", Value("009"));  // taken by dept b's row, in the last batch
  EXPECT_EQ(ds.update(), -1);
  // Ends the failed transaction so the second connection reads a settled table.
  db.sqlca().commit();
  EXPECT_EQ(stored().size(), 3u) << "nothing of a failed update is kept";

  // The same row is renamed n999. It sorts after n149, and its null age gives "n999 null null".
  ds.setitem(ds.rowcount() - 20, "code", Value("n999"));
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  db.sqlca().commit();
  const std::vector<std::string> rows = stored();
  ASSERT_EQ(rows.size(), 3u + kAdded);
  EXPECT_EQ(rows[3], "n000 null null");
  EXPECT_EQ(rows[4], "n001 null 1");
  EXPECT_EQ(rows[rows.size() - 2], "n149 null 149");
  EXPECT_EQ(rows.back(), "n999 null null") << "the row that failed, written once mended";
}

// New rows reach the table value for value, whichever way the database takes them (PostgreSQL
// streams them): characters a stream gives a meaning, a text that spells its null, and nulls.
TEST_P(DataStoreTest, NewRowsAreWrittenCharacterForCharacter) {
  // These values put tab, newline, carriage return and backslash inside values, and "\\N", which
  // is the text form of null in PostgreSQL's copy format. They also include an empty string next
  // to true nulls. There is no retrieve, so these four are the only rows.
  const std::vector<std::vector<Value>> rows{
      {Value("t\tab"), Value("a\tb"), Value(7), Value(DateTime::from_civil(2009, 5, 10))},
      {Value("n\nl"), Value("a\nb\r"), Value(), Value()},
      {Value("b\\s"), Value("\\N"), Value(0), Value()},
      {Value("\\"), Value(""), Value(-3), Value()},
  };
  for (const auto& values : rows) {
    const long row = ds.insertrow(0);
    // Columns are addressed by number here: 1 to 4 are code, name, age and born.
    for (int c = 0; c < 4; ++c) ds.setitem(row, c + 1, values[static_cast<size_t>(c)]);
  }
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  ASSERT_EQ(db.sqlca().commit(), 0);
  std::vector<std::vector<Value>> stored;
  db.connect_again()->query("select code, name, age, born from person where dept is null order by code", {},
                            [&](const ResultRow& row) {
                              stored.push_back({row.get(0), row.get(1), row.get(2), row.get(3)});
                              return true;
                            });
  ASSERT_EQ(stored.size(), rows.size());
  for (const auto& values : rows) {
    // Matching by code keeps the check independent of how each database orders codes holding
    // control characters.
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s[0] == values[0]; });
    ASSERT_NE(found, stored.end()) << values[0].to_string();
    // All four values are compared, so a null must come back as null and an empty text must stay
    // an empty text.
    EXPECT_EQ(*found, values) << values[0].to_string();
  }
}

TEST_P(DataStoreTest, UpdateChangesTheKeyByTheRetrievedKey) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  // The key itself changes. update finds the row by the key it was retrieved with, 003, so the row
  // becomes 007 rather than being added.
  ds.setitem(3, "code", Value("007"));
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  db.sqlca().commit();
  EXPECT_EQ(stored(), (std::vector<std::string>{"001 张三 40", "002 李四 30", "007 王五 20"}));
}

TEST_P(DataStoreTest, FailedUpdateKeepsNothingAndRetryWritesTheSameRows) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  ds.setitem(1, "age", Value(99));
  // Together with the change at row 1, these rows give two modified rows and one deleted row
  // before the failing insert.
  ds.deleterow(3);
  const long added = ds.insertrow(0);
  ds.setitem(added, "code", Value("009"));  // taken by dept b's row
  ds.setitem(added, "name", Value("重号"));
  EXPECT_EQ(ds.update(), -1);
  // The database error also reaches sqlca as sqlcode -1.
  EXPECT_EQ(db.sqlca().sqlcode, -1);
  EXPECT_FALSE(ds.last_error().empty());
  // The change and the delete that ran before the failing insert are undone as well.
  db.sqlca().commit();
  EXPECT_EQ(stored(), (std::vector<std::string>{"001 张三 40", "002 李四 30", "003 王五 20"}));
  // The flags survive the failure, so a retry writes exactly the same rows.
  EXPECT_EQ(ds.modifiedcount(), 2);
  EXPECT_EQ(ds.deletedcount(), 1);

  // With the key mended, the retry applies all three changes: age 99, 003 deleted and 010 added.
  ds.setitem(added, "code", Value("010"));
  ASSERT_EQ(ds.update(), 1) << ds.last_error();
  db.sqlca().commit();
  EXPECT_EQ(stored(), (std::vector<std::string>{"001 张三 99", "002 李四 30", "010 重号 null"}));
}

TEST_P(DataStoreTest, UpdateOfARowChangedByOthersFails) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  // The row is removed outside the store. The update that follows then matches nothing by its
  // retrieved key.
  db.run("delete from person where code = '002'");
  ds.setitem(2, "age", Value(31));
  EXPECT_EQ(ds.update(), -1);
  // Failing to match the retrieved row is reported with a reason mentioning "changed".
  EXPECT_NE(ds.last_error().find("changed"), std::string::npos);
}

TEST_P(DataStoreTest, ListHandling) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  static const struct {
    const char* expression;
    long start, end, row;
  } finds[] = {
      {"age > 25", 1, 3, 1},
      {"age > 25", 2, 3, 2},
      {"age > 25", 3, 1, 2},  // backwards
      {"name = '王五'", 1, 99, 3},
      {"age > 100", 1, 3, 0},
      {"age > 0", 4, 4, 0},  // the usual "next match" after the last row: none
      {"age > 0", 3, 99, 3},
      {"age >", 1, 3, -1},
      {"nosuch = 1", 1, 3, -1},
  };
  // find answers the first matching row between start and end, searching backwards when start >
  // end. It answers 0 for no match and -1 for a bad expression or unknown column. An end past the
  // last row is allowed. For 3 back to 1 with age > 25, row 3 (20) fails and row 2 (30) matches.
  for (const auto& f : finds) EXPECT_EQ(ds.find(f.expression, f.start, f.end), f.row) << f.expression;

  // Ages 40 and 30 stay. 20 moves out of the primary rows into the filtered rows.
  ASSERT_EQ(ds.setfilter("age >= 30"), 1);
  ASSERT_EQ(ds.filter(), 1);
  EXPECT_EQ(ds.rowcount(), 2);
  EXPECT_EQ(ds.filteredcount(), 1);
  // A condition that reads every row judges them all as they were.
  ASSERT_EQ(ds.setfilter("age * 3 >= sum(age)"), 1);
  // 20 * 3 = 60 falls short of 90. That sum counts the row already filtered out, which the filter
  // reads back.
  ASSERT_EQ(ds.filter(), 1);
  EXPECT_EQ(ds.rowcount(), 2) << "40 and 30 against a sum of 90";
  EXPECT_EQ(ds.filteredcount(), 1);
  // An empty filter brings every filtered row back.
  ds.setfilter("");
  ds.filter();
  EXPECT_EQ(ds.rowcount(), 3);

  DataStore copy;
  ASSERT_EQ(copy.create(kPersonForm), "");
  // Rows 2 and 3 go in before row 1 of the target. Copied rows arrive with the NewModified status.
  ASSERT_EQ(ds.rowscopy(2, 3, Buffer::Primary, copy, 1, Buffer::Primary), 1) << "row 1 of an empty form";
  EXPECT_EQ(copy.rowcount(), 2);
  EXPECT_EQ(copy.getitem(2, "name"), Value("王五"));
  EXPECT_EQ(copy.getitemstatus(1), RowStatus::NewModified);
  // A value the target cannot hold stops the copy instead of being lost.
  DataStore narrow;
  ASSERT_EQ(narrow.create(std::string(kPersonForm).replace(std::string(kPersonForm).find("char(4)"), 7, "char(1)")), "");
  // Every name has two characters, more than char(1) holds. The copy answers -1 and leaves the
  // target empty: nothing is copied partly.
  EXPECT_EQ(ds.rowscopy(1, 3, Buffer::Primary, narrow, 0, Buffer::Primary), -1);
  EXPECT_EQ(narrow.rowcount(), 0);

  EXPECT_EQ(ds.setrow(3), 1);
  EXPECT_EQ(ds.getrow(), 3);
  // A row past the end is refused, and the current row stays where it was.
  EXPECT_EQ(ds.setrow(4), -1);
  EXPECT_EQ(ds.getrow(), 3);
  ds.reset();
  EXPECT_EQ(ds.rowcount(), 0);
}

// One row read again alone: its new values in its place, a row new to the list where the
// list's order puts it, a row the statement no longer gives gone; the others as they were.
TEST_P(DataStoreTest, ReselectReadsOneRowAgain) {
  ASSERT_EQ(ds.retrieve({"a"}), 3);
  ASSERT_EQ(ds.setitem(1, "age", Value(41)), 1);  // a change not yet written stays
  auto other = db.connect_again();
  other->execute("update person set name = '李四四' where code = '002'");
  other->execute("update person set name = '改' where code = '001'");
  other->execute("update person set dept = 'b' where code = '003'");
  other->execute("insert into person values ('000', '新', 10, null, 'a')");
  other->execute("insert into person values ('004', '新二', 11, null, 'a')");
  ASSERT_EQ(other->commit(), 0);
  // A strict less-than on code. reselect uses it to place a row new to the list.
  const auto by_code = [](const DataStore& store, long a, long b) {
    return store.getitem(a, "code").compare(store.getitem(b, "code")) < 0;
  };
  const auto codes = [&] {
    std::string text;
    // Each code is followed by a space, so the expected strings end in one.
    for (long r = 1; r <= ds.rowcount(); ++r) text += ds.getitemstring(r, "code") + " ";
    return text;
  };

  // reselect answers the row's number after reading it again. It answers 0 when the statement no
  // longer gives the row, and -1 for an unknown column.
  EXPECT_EQ(ds.reselect("code", Value("002")), 2);
  EXPECT_EQ(ds.getitem(2, "name"), Value("李四四"));
  EXPECT_EQ(ds.getitemstatus(2), RowStatus::NotModified);
  EXPECT_EQ(ds.getitem(1, "name"), Value("张三")) << "only the row asked for is read";
  EXPECT_EQ(ds.getitem(1, "age"), Value(41));
  EXPECT_EQ(ds.getitemstatus(1), RowStatus::DataModified);

  // 000 sorts before 001 under by_code, so it goes in at row 1.
  EXPECT_EQ(ds.reselect("code", Value("000"), by_code), 1);
  EXPECT_EQ(ds.reselect("code", Value("004")), 5) << "without an order: appended";
  EXPECT_EQ(codes(), "000 001 002 003 004 ");
  // 003 now belongs to dept b. reselect drops it from the list and answers 0.
  EXPECT_EQ(ds.reselect("code", Value("003"), by_code), 0) << "no longer in dept a";
  EXPECT_EQ(codes(), "000 001 002 004 ");
  EXPECT_EQ(ds.reselect("code", Value("404")), 0);
  EXPECT_EQ(ds.rowcount(), 4);

  // An unknown column answers -1 and leaves the list untouched.
  EXPECT_EQ(ds.reselect("nosuch", Value("002")), -1);
  EXPECT_EQ(codes(), "000 001 002 004 ");
  // The changed row writes only its change, by its retrieved key.
  ASSERT_EQ(ds.update_and_commit(), 1) << ds.last_error();
  // 001 keeps the name written by the other connection. Only its age, 41, came from the store.
  EXPECT_EQ(stored(), (std::vector<std::string>{"000 新 10", "001 改 41", "002 李四四 30", "004 新二 11"}));
}

// A decimal column holds its digits after the point as the database does, rounding half
// away from zero the decimal that was written.
TEST(DecimalColumns, HoldTheirDigitsAfterThePoint) {
  DataStore amounts;
  ASSERT_EQ(amounts.create("form(name=d_amounts style=grid)\ndetail(height=20)\n"
                           "column(name=amount type=decimal(2))\ncolumn(name=ratio type=number)\n"),
            "");
  static const struct {
    double given, held;
  } cases[] = {{2.675, 2.68}, {0.1 + 0.2, 0.3}, {-2.675, -2.68}, {1.004, 1.0}, {-0.001, 0.0}, {12345678.905, 12345678.91}, {7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const long row = amounts.insertrow(0);
    ASSERT_EQ(amounts.setitem(row, "amount", Value(c.given)), 1);
    EXPECT_EQ(amounts.getitem(row, "amount"), Value(c.held));
    EXPECT_EQ(amounts.getitem(row, "amount").to_string(), Value(c.held).to_string()) << "no -0";
    ASSERT_EQ(amounts.setitem(row, "ratio", Value(c.given)), 1);
    // The number column stores the double unchanged, including 0.1 + 0.2.
    EXPECT_EQ(amounts.getitem(row, "ratio"), Value(c.given)) << "a number column keeps every digit";
  }
}

TEST_P(DataStoreTest, ModifyAndDescribeSpeakTheDefinitionsProperties) {
  // Several property=value pairs go in one string, with spaces allowed around "=". An empty answer
  // means success.
  EXPECT_EQ(ds.modify("datawindow.print.preview=yes name.visible = 0"), "");
  EXPECT_EQ(ds.describe("datawindow.print.preview"), "yes");
  EXPECT_EQ(ds.describe("name.visible"), "0");
  // An unknown object answers a non-empty error text.
  EXPECT_NE(ds.modify("nosuch.visible=0"), "");
  EXPECT_EQ(ds.describe("name.visible"), "0") << "a failed modify changes nothing";
}

TEST_P(DataStoreTest, SyntaxFromSqlBuildsAFormThatRetrieves) {
  std::string error;
  // syntax_from_sql answers the definition text, or an empty string with error filled in.
  const std::string syntax =
      syntax_from_sql(db.sqlca(), "select code, name, age from person where dept = 'a' order by code", "style(type=grid)", error);
  ASSERT_FALSE(syntax.empty()) << error;
  DataStore built;
  ASSERT_EQ(built.create(syntax), "");
  EXPECT_EQ(built.def().style, Style::Grid);
  built.settransobject(&db.sqlca());
  // The built form has no argument, so retrieve takes none.
  ASSERT_EQ(built.retrieve(), 3) << built.last_error();
  EXPECT_EQ(built.getitem(3, "age"), Value(20));
  // An unaliased expression gets a name of its own (PostgreSQL names it itself).
  DataStore counted;
  ASSERT_EQ(counted.create(syntax_from_sql(db.sqlca(), "select dept, count(*) from person group by dept",
                                           "style(type=grid)", error)),
            "")
      << error;
  // SQLite gives no name to count(*), so it is named compute_0001. PostgreSQL's own name, count,
  // is kept.
  EXPECT_EQ(counted.def().columns[1].name, GetParam() == Backend::SQLite ? "compute_0001" : "count");
  // Each column gets a header text object named after it plus "_t". The last object here belongs
  // to the last column.
  EXPECT_EQ(counted.def().columns[1].name + "_t", counted.def().objects.back().name);
  DataStore aliased;
  ASSERT_EQ(aliased.create(syntax_from_sql(db.sqlca(), "select name as 姓名 from person", "style(type=grid)", error)), "");
  EXPECT_EQ(aliased.def().columns[0].name, "姓名") << "a Chinese alias is a name";
  EXPECT_EQ(syntax_from_sql(db.sqlca(), "select nosuch from person", "style(type=grid)", error), "");
  EXPECT_FALSE(error.empty());
  EXPECT_NE(built.create("column(name=x"), "") << "malformed syntax answers an error";
}

TEST_P(DataStoreTest, CompositeKeepsItsArgumentsForItsNestedReports) {
  DataStore composite;
  // The nested report dw_1 reuses d_person and passes the composite's dept argument on as its own.
  ASSERT_EQ(composite.create("form(name=d_pair style=composite)\ndetail(height=200)\n"
                             "argument(name=dept type=char(10))\n"
                             "report(name=dw_1 x=0 y=0 width=300 height=100 form=d_person arguments=\"dept\")\n"),
            "");
  composite.settransobject(&db.sqlca());
  EXPECT_EQ(composite.retrieve({"a"}), 1) << composite.last_error();
  // The composite keeps the arguments it was retrieved with.
  EXPECT_EQ(composite.retrieval_arguments(), std::vector<Value>{"a"});
  EXPECT_NE(composite.create("form(style=composite)\nreport(name=dw_1 form=d_person arguments=\"nosuch\")\n"), "")
      << "a report argument must name a column or an argument";
}

// backend_name labels each run with its database.
INSTANTIATE_TEST_SUITE_P(Databases, DataStoreTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         backend_name);

TEST(ParseEntry, ReadsWhatUsersType) {
  using namespace std::string_view_literals;
  static const struct {
    const char* type;
    std::string_view text;
    // The refusal texts are the Chinese messages shown to the user.
    const char* expected;  // printed value, or the user's reason when refused
    // Defaults to false, so accepted cases leave it out.
    bool refused = false;
  } cases[] = {
      {"long", "42", "42"},
      {"long", " 7 ", "7"},
      {"long", "4.5", "“4.5”不是整数", true},
      {"long", "abc", "“abc”不是数字", true},
      {"long", "1人", "“1人”不是数字", true},
      {"long", "", "null"},
      {"number", "0.5", "0.5"},
      {"number", "x", "“x”不是数字", true},
      {"datetime", "2009-06-15", "2009-06-15"},
      {"datetime", "2009-02-30", "“2009-02-30”不是日期（yyyy-mm-dd）", true},
      {"char(2)", "ab", "ab"},
      {"char(2)", "abc", "输入的内容太长，最多2个字", true},
      {"char(2)", "", "null"},
      {"char(20)", "clerk004\0x"sv, "输入的内容含有不允许的控制字符", true},
      {"char(20)", "a\x1b[2Jb", "输入的内容含有不允许的控制字符", true},
      {"char(20)", "a\x7f", "输入的内容含有不允许的控制字符", true},
      {"char(20)", "两\n行", "此处只能输入一行文字", true},
      {"char(20)", "a\tb", "此处只能输入一行文字", true},
      {"char(500)", "第一行\r\n第二行\t完", "第一行\r\n第二行\t完"},
      {"char(500)", "a\0b"sv, "输入的内容含有不允许的控制字符", true},
  };
  for (const auto& c : cases) {
    // The result converts to false when refused, and refusal() then gives its text and code. Every
    // type string here must parse, since the parsed type is dereferenced without a check.
    auto value = parse_entry(*ColumnType::parse(c.type), c.text);
    if (!c.refused) {
      ASSERT_TRUE(value) << c.type << " " << c.text << ": " << value.refusal().describe();
      EXPECT_EQ(value->to_string(), c.expected) << c.type << " " << c.text;
    } else {
      ASSERT_FALSE(value) << c.type << " " << c.text;
      EXPECT_EQ(value.refusal().text, c.expected) << c.type << " " << c.text;
      // Every refusal, whatever its text, carries the InvalidEntry code.
      EXPECT_EQ(value.refusal().code, RefusalCode::InvalidEntry);
    }
  }
}

}  // namespace
}  // namespace shenbao::testing
