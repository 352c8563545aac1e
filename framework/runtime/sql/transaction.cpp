/*
 * Opens a Driver chosen from the URL and runs statements through it, keeping the embedded-SQL
 * style status in sqlcode, sqlerrtext, sqldbcode and sqlnrows after each call. Statement text with
 * named host variables (":name") is rewritten once into the dialect's numbered markers and cached.
 * The first write begins a transaction that lasts until commit or rollback, while reads on their
 * own begin nothing. On PostgreSQL each statement inside a transaction runs under a savepoint, so
 * a failed statement does not abort the rest. A transaction still open when the object is
 * destroyed is rolled back.
 */
#include "framework/runtime/sql/transaction.h"

#include <cctype>
#include <stdexcept>

namespace shenbao {
namespace {

// The statement's first word, lower case: "select", "update", ...
std::string leading_verb(std::string_view sql) {
  std::string verb;
  // "(" is skipped as well, so "(select ...) union ..." reads as "select"; a blank text gives an
  // empty verb.
  size_t i = sql.find_first_not_of(" \t\r\n(");
  for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i)
    verb += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
  return verb;
}

// Any byte with its high bit set counts, so the bytes of a UTF-8 letter continue a name.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

// Splits a script at ";" that ends a line, outside quotes.
std::vector<std::string> split_script(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool in_quote = false;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    // A "--" comment outside quotes is dropped up to its line end and replaced by a newline.
    if (!in_quote && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') ++i;
      current += '\n';
      continue;
    }
    // A doubled quote inside a text toggles twice, so the text stays quoted.
    if (c == '\'') in_quote = !in_quote;
    if (c == ';' && !in_quote) {
      size_t j = i + 1;
      while (j < script.size() && (script[j] == ' ' || script[j] == '\t' || script[j] == '\r')) ++j;
      // The ";" is dropped and ends a statement only if nothing but spaces or tabs follow it
      // before the script's end, a newline or a comment; "a; b" stays one statement, while "a;\nb"
      // gives "a" and "\nb".
      if (j == script.size() || script[j] == '\n' || script[j] == '-') {
        statements.push_back(current);
        current.clear();
        continue;
      }
    }
    current += c;
  }
  statements.push_back(current);
  std::vector<std::string> nonblank;
  for (auto& s : statements)
    if (s.find_first_not_of(" \t\r\n") != std::string::npos) nonblank.push_back(std::move(s));
  return nonblank;
}

}  // namespace

std::unique_ptr<Transaction> Transaction::open(const std::string& url, std::string& error) {
  std::unique_ptr<Driver> driver;
  // Any URL without a PostgreSQL scheme goes to SQLite, with a "sqlite:" prefix removed first.
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    driver = open_postgres_driver(url, error);
  } else {
    driver = open_sqlite_driver(url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url, error);
  }
  if (!driver) return nullptr;
  return std::unique_ptr<Transaction>(new Transaction(std::move(driver)));
}

Transaction::Transaction(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

Transaction::~Transaction() {
  if (in_transaction_) rollback();
}

const Transaction::Numbered& Transaction::number_host_variables(std::string_view sql) {
  // The cache is keyed by the caller's text, so the same statement is scanned only once.
  auto found = numbered_.find(std::string(sql));
  if (found != numbered_.end()) return found->second;
  Numbered out;
  std::vector<std::string> names;
  const char marker = dialect() == Dialect::SQLite ? '?' : '$';
  // For example, on PostgreSQL "where a = :x or b = :x and c = :y" becomes "where a = $1 or b = $1
  // and c = $2", with names 2; SQLite writes "?1" and "?2".
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // copy quoted text and identifiers as they are
      // An unclosed quote copies the rest of the text unchanged.
      const size_t end = sql.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.sql.append(sql.substr(i, stop - i));
      i = stop - 1;
      continue;
    }
    if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {  // a PostgreSQL cast
      out.sql += "::";
      ++i;
      continue;
    }
    // ":1" is not a name because a name may not start with a digit.
    if (c == ':' && i + 1 < sql.size() && is_name_char(sql[i + 1]) &&
        !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      size_t j = i + 1;
      while (j < sql.size() && is_name_char(sql[j])) ++j;
      std::string name(sql.substr(i + 1, j - i - 1));
      size_t index = 0;
      while (index < names.size() && names[index] != name) ++index;
      if (index == names.size()) names.push_back(name);
      out.sql += marker;
      out.sql += std::to_string(index + 1);
      i = j - 1;
      continue;
    }
    out.sql += c;
  }
  out.names = names.size();
  // Clearing the whole cache invalidates references returned by earlier calls, so callers use the
  // result before the next call.
  if (numbered_.size() > 512) numbered_.clear();
  return numbered_.emplace(std::string(sql), std::move(out)).first->second;
}

// Gives the lower-case table written by an insert, delete or update, without quotes or schema. For
// example, `update only "Sales".Orders set ...` gives "orders". Any other statement gives an empty
// name.
std::string written_table(std::string_view sql) {
  size_t at = 0;
  const auto next_word = [&] {
    at = sql.find_first_not_of(" \t\r\n(", at);
    std::string word;
    for (; at < sql.size() && (is_name_char(sql[at]) || sql[at] == '.' || sql[at] == '"'); ++at) {
      if (sql[at] != '"') word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at])));
    }
    return word;
  };
  const std::string verb = next_word();
  std::string table;
  if (verb == "insert" || verb == "delete") {
    const std::string into = next_word();
    if (into == (verb == "insert" ? "into" : "from")) table = next_word();
  } else if (verb == "update") {
    table = next_word();
    if (table == "only") table = next_word();
  }
  // A schema-qualified name is the table's name.
  if (const size_t dot = table.rfind('.'); dot != std::string::npos) table.erase(0, dot + 1);
  return table;
}

void Transaction::protect_tables(std::function<bool(std::string_view table)> is_protected) {
  is_protected_ = std::move(is_protected);
}

bool Transaction::begin() { return begin_if_needed(); }

long Transaction::fail(const Driver::Outcome& outcome) {
  sqlcode = -1;
  sqlerrtext = outcome.error;
  sqldbcode = outcome.dbcode;
  // The returned sqlcode is -1.
  sqlnrows = 0;
  return sqlcode;
}

bool Transaction::control(const char* sql) { return driver_->run(sql, {}, nullptr).ok; }

bool Transaction::begin_if_needed() {
  if (in_transaction_) return true;
  const auto outcome =
      driver_->run(dialect() == Dialect::SQLite ? "begin immediate" : "begin", {}, nullptr);
  if (!outcome.ok) {
    fail(outcome);
    return false;
  }
  in_transaction_ = true;
  return true;
}

long Transaction::run(std::string_view sql, const std::vector<Value>& params,
                      const std::function<bool(const ResultRow&)>* on_row) {
  const Numbered& numbered = number_host_variables(sql);
  // One value is needed for each distinct name, in the order the names first appear.
  if (numbered.names != params.size()) {
    return fail({false, 0,
                 "the statement has " + std::to_string(numbered.names) + " host variables but " +
                     std::to_string(params.size()) + " values were given",
                 0});
  }
  // Reads outside a transaction see what others committed; a write begins the transaction
  // that lasts until commit or rollback.
  const std::string verb = leading_verb(sql);
  const bool reads = verb == "select" || verb == "with";
  // The check runs before begin, so a refused write starts no transaction.
  if (!reads) check_write(written_table(sql));
  // Inside an open transaction, reads run in it as well.
  if (!reads && !begin_if_needed()) return sqlcode;
  return finish(guarded([&] { return driver_->run(numbered.sql, params, on_row); }));
}

void Transaction::check_write(std::string_view table) {
  // There is no check when no predicate is set, while permits_ is positive, or when no table could
  // be read from the statement.
  if (!is_protected_ || permits_ > 0 || table.empty() || !is_protected_(table)) return;
  rollback();
  throw std::logic_error("a write to " + std::string(table) + " went around its one writer; the transaction was rolled back");
}

long Transaction::finish(const Driver::Outcome& outcome) {
  if (!outcome.ok) return fail(outcome);
  sqlcode = 0;
  sqlerrtext.clear();
  sqldbcode = 0;
  sqlnrows = outcome.rows_affected;
  return sqlcode;
}

long Transaction::copy_in(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<Value>& values) {
  // An empty column list is refused before the modulo, which would divide by zero.
  if (columns.empty() || values.size() % columns.size() != 0)
    return fail({false, 0, "the values are not whole rows of the columns", 0});
  // The table name is read the same way an insert's would be.
  check_write(written_table("insert into " + table));
  if (!begin_if_needed()) return sqlcode;
  return finish(guarded([&] { return driver_->copy_in(table, columns, values); }));
}

long Transaction::execute(std::string_view sql, const std::vector<Value>& params) {
  if (run(sql, params, nullptr) == 0) {
    // An UPDATE or DELETE that touched nothing answers "no row", as embedded SQL does.
    const std::string verb = leading_verb(sql);
    if (sqlnrows == 0 && (verb == "update" || verb == "delete")) sqlcode = 100;
  }
  return sqlcode;
}

long Transaction::select_into(std::string_view sql, const std::vector<Value>& params, std::vector<Value>& into) {
  bool found = false;
  std::function<bool(const ResultRow&)> take_first = [&](const ResultRow& row) {
    into.clear();
    for (int c = 0; c < row.column_count(); ++c) into.push_back(row.get(c));
    found = true;
    return false;
  };
  // take_first returns false so that only the first row is read; sqlnrows is 1 even when more rows
  // match.
  if (run(sql, params, &take_first) == 0 && !found) sqlcode = 100;
  sqlnrows = found ? 1 : 0;
  return sqlcode;
}

long Transaction::query(std::string_view sql, const std::vector<Value>& params,
                        const std::function<bool(const ResultRow&)>& on_row) {
  long rows = 0;
  std::function<bool(const ResultRow&)> counting = [&](const ResultRow& row) {
    ++rows;
    return on_row(row);
  };
  // The count includes the row on which on_row asked to stop.
  if (run(sql, params, &counting) == 0) sqlnrows = rows;
  return sqlcode;
}

Driver::Outcome Transaction::guarded(const std::function<Driver::Outcome()>& statement) {
  // PostgreSQL aborts the whole transaction on a failed statement; a savepoint keeps the
  // failure to the statement, as SQLite does.
  const bool guard = in_transaction_ && dialect() == Dialect::PostgreSQL;
  if (guard && !control("savepoint sb_statement")) return {false, 0, "cannot set a savepoint", 0};
  auto outcome = statement();
  if (guard) control(outcome.ok ? "release savepoint sb_statement" : "rollback to savepoint sb_statement");
  return outcome;
}

long Transaction::describe(std::string_view sql, std::vector<ResultColumn>& columns) {
  const Numbered& numbered = number_host_variables(sql);
  const auto outcome = guarded([&] { return driver_->describe(numbered.sql, columns); });
  if (!outcome.ok) return fail(outcome);
  // On success sqldbcode and sqlnrows keep their earlier values.
  sqlcode = 0;
  sqlerrtext.clear();
  return sqlcode;
}

long Transaction::commit() { return end_transaction("commit"); }

long Transaction::rollback() { return end_transaction("rollback"); }

long Transaction::end_transaction(const char* verb) {
  if (in_transaction_) {
    const auto outcome = driver_->run(verb, {}, nullptr);
    // The transaction counts as ended even if the commit or rollback fails.
    in_transaction_ = false;
    savepoint_depth_ = 0;
    if (!outcome.ok) return fail(outcome);
  }
  sqlcode = 0;
  sqlerrtext.clear();
  return sqlcode;
}

bool Transaction::atomically(const std::function<bool()>& work) {
  if (!begin_if_needed()) return false;
  // Nested calls get distinct savepoints: sb_atomic0, sb_atomic1 and so on.
  const std::string name = "sb_atomic" + std::to_string(savepoint_depth_++);
  if (!control(("savepoint " + name).c_str())) {
    --savepoint_depth_;
    return false;
  }
  const bool ok = work();
  // Keep the failed statement's status: the caller reports it.
  const long code = sqlcode;
  const std::string text = sqlerrtext;
  const long dbcode = sqldbcode;
  if (!ok) control(("rollback to savepoint " + name).c_str());
  // Rolling back to a savepoint keeps it, so it is released on both paths.
  control(("release savepoint " + name).c_str());
  --savepoint_depth_;
  sqlcode = code;
  sqlerrtext = text;
  sqldbcode = dbcode;
  return ok;
}

long Transaction::execute_script(std::string_view script) {
  // Generated keys are the one thing the two dialects spell differently.
  static constexpr std::string_view kIdentity = "@IDENTITY@";
  const std::string identity = dialect() == Dialect::SQLite ? "integer primary key autoincrement"
                                                            : "bigint generated by default as identity primary key";
  std::string text(script);
  // The search resumes where the replacement starts, and the replacement holds no marker.
  for (size_t at = text.find(kIdentity); at != std::string::npos; at = text.find(kIdentity, at))
    text.replace(at, kIdentity.size(), identity);
  for (const auto& statement : split_script(text)) {
    // The first failing statement stops the script, and its status is returned; statements already
    // run stay in the open transaction.
    if (run(statement, {}, nullptr) != 0) return sqlcode;
  }
  // A script with no statements also returns 0.
  return sqlcode = 0;
}

}  // namespace shenbao
