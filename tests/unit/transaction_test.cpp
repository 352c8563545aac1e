/*
 * Runs the Transaction API against SQLite and PostgreSQL on a two-row person table that SetUp
 * creates. select_into, execute, query and describe answer with a status code: 0, 100 for no row,
 * or -1 for failure. They also leave row counts and error text on the transaction. Further tests
 * cover a failed statement leaving the transaction open, atomically undoing its whole block, and
 * the write guard on protected tables. Others cover PostgreSQL reading the same values across runs
 * and session settings, written_table's parsing of a statement's target, bad URLs, and SQLite's
 * log reaching the database file.
 */
#include "framework/runtime/sql/transaction.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/unit/test_database.h"

namespace shenbao::testing {
namespace {

class TransactionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    SHENBAO_REQUIRE_DATABASE(db);
    db.run(
        "create table person (code varchar(10) primary key, name varchar(20), age integer, "
        "score double precision, born timestamp);\n"
        "insert into person values ('001', '张三', 40, 1.5, '1969-03-01 00:00:00');\n"
        "insert into person values ('002', '李四', null, null, null);\n");
  }
  TestDatabase db{GetParam()};
};

// Parameter values bind to names in the order the names first appear, so ":c ... :c ... :n" takes
// two values, and a name inside quotes is plain text. On no row (100) or any error (-1), into
// keeps what it held.
TEST_P(TransactionTest, SelectIntoAnswersRowNoRowOrError) {
  static const struct {
    const char* name;
    const char* sql;
    std::vector<Value> params;
    long sqlcode;
    std::vector<Value> into;  // what `into` holds afterwards
  } cases[] = {
      {"found", "select name, age, score, born from person where code = :code", {"001"}, 0,
       {"张三", 40, 1.5, DateTime::from_civil(1969, 3, 1)}},
      {"nulls", "select name, age, score, born from person where code = :code", {"002"}, 0,
       {"李四", Value(), Value(), Value()}},
      {"no row leaves into alone", "select name from person where code = :code", {"999"}, 100, {"untouched"}},
      {"same name bound once", "select name from person where code = :c and (code = :c or name = :n)",
       {"001", "x"}, 0, {"张三"}},
      {"colon inside quotes is text", "select name from person where code = :c and name <> ':n'", {"002"}, 0,
       {"李四"}},
      {"error", "select nosuchcolumn from person", {}, -1, {"untouched"}},
      {"too few values", "select name from person where code = :code", {}, -1, {"untouched"}},
  };
  for (const auto& c : cases) {
    // Preset so each case can show whether select_into wrote to it.
    std::vector<Value> into{"untouched"};
    EXPECT_EQ(db.sqlca().select_into(c.sql, c.params, into), c.sqlcode) << c.name << ": " << db.sqlca().sqlerrtext;
    EXPECT_EQ(into, c.into) << c.name;
    if (c.sqlcode < 0) {
      EXPECT_FALSE(db.sqlca().sqlerrtext.empty()) << c.name;
      // Only the statement the database itself rejects must carry a nonzero sqldbcode; the case
      // with too few values is only required to leave an error text.
      if (std::string(c.name) == "error") {
        EXPECT_NE(db.sqlca().sqldbcode, 0) << c.name;
      }
    }
  }
}

// A text with a NUL is refused whole on both databases' terms: never cut at the NUL, so
// "001\0x" never finds row 001.
TEST_P(TransactionTest, ATextWithANulIsNeverCutShort) {
  // The length is given so the string keeps the NUL and the 'x' after it; built from the literal
  // alone it would end at the NUL.
  const Value code(std::string("001\0x", 5));
  std::vector<Value> into{"untouched"};
  EXPECT_NE(db.sqlca().select_into("select name from person where code = :c", {code}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{"untouched"});
  // Each refused statement is followed by a rollback before the next one is tried.
  db.sqlca().rollback();
  EXPECT_NE(db.sqlca().execute("update person set name = 'x' where code = :c", {code}), 1);
  db.sqlca().rollback();
  into = {"untouched"};
  // The plain query still finds 张三, so the refused statements neither matched row 001 nor renamed
  // it.
  EXPECT_EQ(db.sqlca().select_into("select name from person where code = '001'", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{"张三"});
}

// Rows streamed to the database go in chunks as they are made: a NUL found after the first
// chunk has gone still leaves none of the rows written, and the transaction going on.
TEST_P(TransactionTest, AStreamOfRowsRefusedPartWayWritesNone) {
  if (!db.sqlca().copies()) GTEST_SKIP() << "this database takes no stream of rows";
  std::vector<Value> values;
  // Five thousand good rows come before the bad one, so part of the stream is already sent when
  // the NUL is met.
  for (int i = 0; i < 5000; ++i) {
    values.emplace_back("s" + std::to_string(i));
    values.emplace_back("名字名字名字");
  }
  values.emplace_back("bad");
  values.emplace_back(std::string_view("a\0b", 3));
  EXPECT_EQ(db.sqlca().copy_in("person", {"code", "name"}, values), -1);
  EXPECT_NE(db.sqlca().sqlerrtext.find("NUL"), std::string::npos) << db.sqlca().sqlerrtext;
  std::vector<Value> into;
  // The count is still the two rows from SetUp, and this select_into succeeding shows the
  // transaction is still usable.
  ASSERT_EQ(db.sqlca().select_into("select count(*) from person", {}, into), 0) << db.sqlca().sqlerrtext;
  EXPECT_EQ(into, std::vector<Value>{2});
}

// The cases run in order on one transaction, so "update all" counts 3 only because "insert" added
// 003 before it. An update or delete that touches nothing answers 100 with sqlnrows 0, and a
// failed insert leaves sqlnrows at 0.
TEST_P(TransactionTest, ExecuteCountsRowsAndAnswersNoRowForUntouchedUpdates) {
  static const struct {
    const char* name;
    const char* sql;
    std::vector<Value> params;
    long sqlcode;
    long rows;
  } cases[] = {
      {"insert", "insert into person (code, name) values (:c, :n)", {"003", "王五"}, 0, 1},
      {"update all", "update person set age = :a", {30}, 0, 3},
      {"update none", "update person set age = 1 where code = :c", {"999"}, 100, 0},
      {"delete none", "delete from person where code = :c", {"999"}, 100, 0},
      {"duplicate key", "insert into person (code) values (:c)", {"001"}, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.sqlca().execute(c.sql, c.params), c.sqlcode) << c.name << ": " << db.sqlca().sqlerrtext;
    EXPECT_EQ(db.sqlca().sqlnrows, c.rows) << c.name;
  }
}

TEST_P(TransactionTest, FailedStatementUndoesOnlyItselfAndRollbackUndoesTheRest) {
  // A second connection sees only committed data, so it shows what the commits below make visible.
  auto other = db.connect_again();
  ASSERT_EQ(db.sqlca().execute("update person set age = 41 where code = '001'"), 0);
  // The failed insert undoes only itself: the update to 41 stays pending until the rollback below.
  ASSERT_EQ(db.sqlca().execute("insert into person (code) values ('001')"), -1);
  // The transaction goes on after the failure, on PostgreSQL as on SQLite.
  ASSERT_EQ(db.sqlca().execute("update person set age = 42 where code = '002'"), 0) << db.sqlca().sqlerrtext;
  std::vector<Value> into;
  ASSERT_EQ(db.sqlca().select_into("select age from person where code = '002'", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{42});
  // Others see nothing until commit.
  ASSERT_EQ(other->select_into("select age from person where code = '001'", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{40});
  // Rollback undoes the update to 41 along with everything else in the transaction, not just the
  // failed statement.
  ASSERT_EQ(db.sqlca().rollback(), 0);
  ASSERT_EQ(db.sqlca().select_into("select age from person where code = '001'", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{40});

  ASSERT_EQ(db.sqlca().execute("update person set age = 43 where code = '001'"), 0);
  // Describing a malformed query (as building a form from SQL does) is a failed statement too.
  std::vector<ResultColumn> columns;
  // This failure leaves the earlier update to 43 in place, and the commit then shows it to the
  // other connection.
  ASSERT_EQ(db.sqlca().describe("select nothing from nowhere", columns), -1);
  ASSERT_EQ(db.sqlca().commit(), 0);
  ASSERT_EQ(other->select_into("select age from person where code = '001'", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{43});
}

TEST_P(TransactionTest, AtomicallyUndoesEverythingOnFailure) {
  // The first execute's result is ignored and only the second decides the outcome; that failure
  // rolls the first back too.
  const bool ok = db.sqlca().atomically([&] {
    db.sqlca().execute("update person set age = 1");
    return db.sqlca().execute("insert into person (code) values ('001')") == 0;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(db.sqlca().sqlcode, -1) << "the failure's status is kept for the caller";
  std::vector<Value> into;
  // No rows with age 1 remain, so the update inside the block was undone.
  ASSERT_EQ(db.sqlca().select_into("select count(*) from person where age = 1", {}, into), 0);
  EXPECT_EQ(into, std::vector<Value>{0});
}

TEST_P(TransactionTest, QueryReadsTypedCellsAndDescribeGivesColumnTypes) {
  std::vector<std::string> seen;
  const ColumnType as_text{TypeKind::Char, 20};
  ASSERT_EQ(db.sqlca().query("select code, age from person order by code", {},
                             [&](const ResultRow& row) {
                               // Column 0 is read as char(20) through the type given and column 1
                               // by its own type; a null age reads as "null".
                               seen.push_back(row.get(0, &as_text).to_string() + "/" + row.get(1).to_string());
                               return true;
                             }),
            0);
  EXPECT_EQ(seen, (std::vector<std::string>{"001/40", "002/null"}));
  // sqlnrows counts the rows handed to the callback.
  EXPECT_EQ(db.sqlca().sqlnrows, 2);

  std::vector<ResultColumn> columns;
  // describe works with :c left unbound. It maps varchar to char with its length, integer to long,
  // double precision to number and timestamp to datetime.
  ASSERT_EQ(db.sqlca().describe("select code, name, age, score, born from person where code = :c", columns), 0)
      << db.sqlca().sqlerrtext;
  std::vector<std::string> types;
  for (const auto& c : columns) types.push_back(c.name + ":" + c.type.to_string());
  EXPECT_EQ(types, (std::vector<std::string>{"code:char(10)", "name:char(20)", "age:long", "score:number",
                                             "born:datetime"}));
}

TEST_P(TransactionTest, ScriptsSpellGeneratedKeysForTheirDatabase) {
  // run replaces @IDENTITY@ with the backend's spelling of a generated key column; a max of 2
  // after two inserts means keys counting up from 1.
  db.run("create table note (pk_id @IDENTITY@, body varchar(10));\ninsert into note (body) values ('a');\n"
         "insert into note (body) values ('b');\n");
  std::vector<Value> into;
  ASSERT_EQ(db.sqlca().select_into("select max(pk_id), count(*) from note", {}, into), 0);
  EXPECT_EQ(into, (std::vector<Value>{2, 2}));
}

// gtest instantiates every TEST_P of the suite for both backends, including the one defined after
// this line; backend_name names each instance.
INSTANTIATE_TEST_SUITE_P(Databases, TransactionTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         backend_name);

// A protected table is written only while a permit is held: any other write to it rolls the
// whole transaction back and throws, reads and other tables are untouched by the rule.
TEST_P(TransactionTest, ProtectedTablesAreWrittenOnlyUnderAPermit) {
  Transaction& sqlca = db.sqlca();
  // The predicate sees the table name lower-cased and unquoted, so the quoted "PERSON" below is
  // refused as well.
  sqlca.protect_tables([](std::string_view table) { return table == "person"; });
  ASSERT_EQ(sqlca.execute("create table note (text varchar(20))"), 0) << sqlca.sqlerrtext;
  // A pending write to an unprotected table, which each refusal must roll back with everything
  // else.
  ASSERT_EQ(sqlca.execute("insert into note values ('pending')"), 0);
  for (const char* write : {"update person set age = 41 where code = '001'", "delete from person",
                            "insert into person (code) values ('003')", "UPDATE \"PERSON\" set age = 1"}) {
    EXPECT_THROW(sqlca.execute(write), std::logic_error) << write;
    EXPECT_FALSE(sqlca.in_transaction()) << write << ": the pending writes are rolled back";
  }
  std::vector<Value> row;
  // Reads of the protected table are still allowed and show age 40 unchanged.
  EXPECT_EQ(sqlca.select_into("select age from person where code = '001'", {}, row), 0);
  EXPECT_EQ(row, std::vector<Value>{Value(40)});
  {
    // The permit lifts the rule only for its own scope; the commit after it needs no permit.
    Transaction::WritePermit permit(sqlca);
    EXPECT_EQ(sqlca.execute("update person set age = 41 where code = '001'"), 0) << sqlca.sqlerrtext;
  }
  EXPECT_EQ(sqlca.commit(), 0);
  EXPECT_EQ(sqlca.select_into("select age from person where code = '001'", {}, row), 0);
  EXPECT_EQ(row, std::vector<Value>{Value(41)});
}

// Every value as each column type reads it, through get() and into a packed row: the bytes of
// the packed values, so that even a double's last bit counts.
std::vector<std::string> read_as_every_type(Transaction& sqlca, const std::string& sql) {
  // Each type is passed both to get() and to append_packed, so both read paths land side by side
  // in the same packed bytes.
  static const std::vector<ColumnType> types = {
      {TypeKind::Char, 255}, {TypeKind::Long, 0},     {TypeKind::Number, 0},
      {TypeKind::Decimal, 2}, {TypeKind::DateTime, 0}, {TypeKind::Date, 0}};
  std::vector<std::string> read;
  // One byte string per result row; any value read differently on a later run changes its bytes
  // and fails the comparison.
  const long sqlcode = sqlca.query(sql, {}, [&](const ResultRow& row) {
    PackedValues packed;
    packed.append(row.get(0));
    for (const auto& type : types) {
      packed.append(row.get(0, &type));
      row.append_packed({type}, packed);
    }
    read.emplace_back(packed.bytes());
    return true;
  });
  EXPECT_EQ(sqlcode, 0) << sql << ": " << sqlca.sqlerrtext;
  return read;
}

// A statement's results come in text the first time it runs and may come in binary after:
// each value must read the same every time, whatever its type and however it is read.
TEST(PostgresResults, AStatementReadsTheSameValuesEveryTimeItRuns) {
  TestDatabase db{Backend::PostgreSQL};
  SHENBAO_REQUIRE_DATABASE(db);
  static const struct {
    const char* type;
    std::vector<const char*> values;
  } cases[] = {
      {"smallint", {"0", "-32768", "32767"}},
      {"integer", {"-2147483648", "2147483647", "40"}},
      {"bigint", {"-9223372036854775808", "9223372036854775807", "20090615"}},
      {"double precision",
       {"0", "'-0'", "1.5", "-2.5", "0.1", "3", "1e14", "123456789012345", "1e15", "1e-4", "1e-5", "1.5e300",
        "5e-324", "'NaN'", "'Infinity'", "'-Infinity'"}},
      {"numeric",
       {"0", "-0.5", "123456789.0001", "0.00000000000000000001", "1e30", "10000", "0.0000", "12.340",
        "-9999.9999", "'NaN'", "'Infinity'", "'-Infinity'"}},
      {"numeric(20,4)", {"1.5", "-0.00005", "99999"}},
      {"date",
       {"'2009-06-15'", "'2000-01-01'", "'1999-12-31'", "'0001-01-01'", "'0044-03-15 BC'", "'10000-01-01'",
        "'infinity'", "'-infinity'"}},
      {"timestamp",
       {"'2009-06-15 10:20:30.5'", "'1999-12-31 23:59:59.999999'", "'2000-01-01 00:00:00.000001'",
        "'1969-03-01'", "'1900-01-01 00:00:00.25'", "'0044-03-15 12:00 BC'", "'10000-01-01'", "'infinity'",
        "'-infinity'"}},
      {"boolean", {"true", "false"}},
      {"char(4)", {"'ab'", "'2009'"}},
      {"varchar(20)", {"'张三'", "''", "'20090615'", "'2009-06-15'"}},
      {"text", {"'x\ty'", "'12.5'"}},
      {"name", {"'abc'"}},
      {"real", {"1.1"}},
      {"timestamptz", {"'2009-06-15 10:00+08'"}},
      {"interval", {"'1 day'"}},
  };
  for (const auto& c : cases) {
    // The first row is a typed null, so every column type is also read as null, and each value is
    // cast to the type named in the case.
    std::string sql = "select v from (values (null::" + std::string(c.type) + ")";
    for (const char* value : c.values) sql += std::string(", ((") + value + ")::" + c.type + ")";
    sql += ") as t(v)";
    const auto first = read_as_every_type(db.sqlca(), sql);
    // One more row than values, for the leading null.
    ASSERT_EQ(first.size(), c.values.size() + 1) << c.type;
    // Two more runs of the same statement are compared byte for byte with the first.
    for (int again = 0; again < 2; ++again) {
      const auto next = read_as_every_type(db.sqlca(), sql);
      ASSERT_EQ(next.size(), first.size()) << c.type;
      for (size_t row = 0; row < first.size(); ++row)
        EXPECT_EQ(next[row], first[row]) << c.type << " " << (row ? c.values[row - 1] : "null");
    }
  }
}

// A table altered between two runs of a select can give its column a type read only from text.
TEST(PostgresResults, AColumnWhoseTypeChangedIsStillRead) {
  TestDatabase db{Backend::PostgreSQL};
  SHENBAO_REQUIRE_DATABASE(db);
  db.run("create table period (v integer);\ninsert into period values (2);\n");
  const auto read = [&] {
    std::vector<std::string> texts;
    db.sqlca().query("select v from period", {}, [&](const ResultRow& row) {
      texts.push_back(row.get(0).to_string());
      return true;
    });
    return texts;
  };
  // Read twice before and twice after the alter, so a first and a repeated run are both checked on
  // each side of the change.
  EXPECT_EQ(read(), std::vector<std::string>{"2"});
  EXPECT_EQ(read(), std::vector<std::string>{"2"});
  db.run("alter table period alter column v type interval using make_interval(days => v);\n");
  EXPECT_EQ(read(), std::vector<std::string>{"2 days"});
  EXPECT_EQ(read(), std::vector<std::string>{"2 days"});
}

// A server or URL that sets a session's client encoding, date style or float digits changes
// nothing the driver writes or reads.
TEST(PostgresResults, ASessionsOwnSettingsChangeNothingWrittenOrRead) {
  TestDatabase db{Backend::PostgreSQL};
  SHENBAO_REQUIRE_DATABASE(db);
  db.run("create table person (name varchar(20), born timestamp, score double precision);\n");
  std::string error;
  // The extra session options ride, percent-encoded, on the URL of the test's own database.
  const auto odd = Transaction::open(
      db.url() + "%20-cclient_encoding%3DGBK%20-cdatestyle%3DSQL%5C%2CDMY%20-cextra_float_digits%3D-2", error);
  ASSERT_NE(odd, nullptr) << error;
  // 0.1 + 0.2 is not exactly 0.3, so a session writing or reading fewer float digits would bring
  // back a different double.
  const std::vector<Value> person{"张三", DateTime::from_civil(1969, 3, 1, 8, 30), 0.1 + 0.2};
  ASSERT_EQ(odd->execute("insert into person values (:name, :born, :score)", person), 0) << odd->sqlerrtext;
  ASSERT_EQ(odd->commit(), 0) << odd->sqlerrtext;
  // The row is read through a plain session and through the odd one, and both must equal what was
  // written.
  for (Transaction* sqlca : {&db.sqlca(), odd.get()}) {
    std::vector<Value> row;
    ASSERT_EQ(sqlca->select_into("select name, born, score from person", {}, row), 0) << sqlca->sqlerrtext;
    EXPECT_EQ(row, person) << (sqlca == odd.get() ? "the odd session" : "a plain session");
  }
}

// The cases show lower-casing, a dropped schema, stripped quotes, a skipped "only" and an ignored
// alias. A select, a create, and an insert without "into" give an empty name.
TEST(WrittenTable, NamesTheTableAStatementWrites) {
  static const struct {
    const char* sql;
    const char* table;
  } cases[] = {
      {"insert into rs_w00031 (pkid) values (:id)", "rs_w00031"},
      {"  INSERT INTO Rs_W00031_com select * from x", "rs_w00031_com"},
      {"update rs_main as a set post = b.ndzw from rs_w00031 as b", "rs_main"},
      {"update only public.rs_px_type set xf = 1", "rs_px_type"},
      {"delete from \"rs_w00028\" where pkid = :id", "rs_w00028"},
      {"select * from rs_w00031", ""},
      {"create table rs_w00099 (x integer)", ""},
      {"insert rs_w00031 values (1)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(written_table(c.sql), c.table) << c.sql;
}

TEST(TransactionOpen, ReportsABadUrl) {
  std::string error;
  // A server that cannot be reached gives null and a message.
  EXPECT_EQ(Transaction::open("postgresql://nobody@127.0.0.1:1/none", error), nullptr);
  EXPECT_FALSE(error.empty());
  // A file in a folder that does not exist cannot be opened; only the null result is checked.
  EXPECT_EQ(Transaction::open("sqlite:/nonexistent-folder/x.db", error), nullptr);
}

// A commit that makes SQLite's log pass its size is copied back into the database file by the
// process's checkpointer, not by the committing connection; also for a file deleted and made
// again under the same name, as the tests and benchmarks here do.
TEST(SqliteLog, ALargeCommitReachesTheDatabaseFile) {
  // The process id keeps concurrent runs from sharing a file.
  const std::string path = "/tmp/shenbao_log_test_" + std::to_string(getpid()) + ".db";
  const auto remove_files = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  };
  // The second round repeats the check on a file deleted and made again under the same path.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    remove_files();
    std::string error;
    auto sqlca = Transaction::open(path, error);
    ASSERT_TRUE(sqlca) << error;
    ASSERT_GE(sqlca->execute("create table t (x text)"), 0);
    // About 2,000 pages of 4 KB.
    ASSERT_GE(sqlca->execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                             "insert into t select printf('%.4000c', 'x') from n"),
              0)
        << sqlca->sqlerrtext;
    ASSERT_EQ(sqlca->commit(), 0) << sqlca->sqlerrtext;
    // The copy into the file happens apart from the commit, so the size is polled every 20 ms for
    // up to 20 seconds instead of checked at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(path) < 2000 * 4096 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::filesystem::file_size(path), 2000u * 4096) << "the log was not checkpointed";
  }
  // Cleanup after the last round, including the -wal and -shm files beside the database.
  remove_files();
}

}  // namespace
}  // namespace shenbao::testing
