/*
 * Loads form definitions and keeps data stores that hold, edit and write back rows for them.
 * FormLibrary reads `.form` files from one folder and caches each parsed definition under its
 * name. A DataStore takes its own copy of a definition and keeps three row buffers: primary
 * (shown), delete (removed rows still to be deleted in the database) and filtered (hidden). It
 * retrieves rows through the transaction object set on it, tracks each edit with a row status and
 * a copy of the row as first read, and writes changes back as deletes, batched inserts and
 * key-checked updates. Every change calls touch, which bumps a process-wide revision counter. A
 * store needs a definition (set_dataobject or create) and a transaction before retrieve or update.
 */
#include "framework/runtime/forms/data_store.h"

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace shenbao {

FormLibrary::FormLibrary(std::string folder) : folder_(std::move(folder)) {}

// Returns the cached definition, or reads, parses and caches it. On any failure it returns null
// with `error` set. Failures are not cached, so a missing or malformed file is read again on the
// next call.
std::shared_ptr<const FormDef> FormLibrary::load(std::string_view name, std::string& error) const {
  // Only letters, digits and underscores are accepted. With no slash or dot in the name, the path
  // built below stays inside folder_. The cast to unsigned char keeps isalnum defined for bytes of
  // 0x80 and above.
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      error = "not a form name: " + std::string(name);
      return nullptr;
    }
  }
  // The lock is held through the file read and the parse. Two threads that ask for the same new
  // form therefore parse it once, and the second one finds it in the cache.
  std::lock_guard lock(mutex_);
  if (auto found = cache_.find(std::string(name)); found != cache_.end()) return found->second;
  const std::string path = folder_ + "/" + std::string(name) + ".form";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "no form definition " + std::string(name);
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto def = FormDef::parse(text.str(), error);
  if (!def) {
    // The parser's message is prefixed with the form name so the caller can tell which file
    // failed.
    error = std::string(name) + ": " + error;
    return nullptr;
  }
  // A definition that does not name itself takes the name of the file it came from.
  if (def->name.empty()) def->name = std::string(name);
  // The cached definition is const and shared. A DataStore copies it before it can change it (see
  // set_dataobject).
  auto shared = std::make_shared<const FormDef>(std::move(*def));
  cache_.emplace(std::string(name), shared);
  return shared;
}

// One process-wide library, built on the first call. The folder is taken from SHENBAO_FORMS when
// that variable is set and not empty. Otherwise it is the build-time SHENBAO_SOURCE_DIR with
// "/forms" appended.
const FormLibrary& default_form_library() {
  static const FormLibrary library([] {
    const char* configured = std::getenv("SHENBAO_FORMS");
    return std::string(configured && *configured ? configured : SHENBAO_SOURCE_DIR "/forms");
  }());
  return library;
}

namespace {

// Evaluates expressions over one data store's primary buffer.
class StoreContext final : public ExpressionContext {
 public:
  // Evaluates expressions against the store's own rows. Page numbers come from an optional page
  // context; without one, every row counts as page 1 of 1.
  StoreContext(const DataStore& store, const ExpressionContext* page) : store_(store), page_(page) {}
  Value slot_value(int slot, long row) const override { return store_.slot_value(slot, row); }
  long row_count() const override { return store_.rowcount(); }
  long current_row() const override { return store_.getrow(); }
  long page() const override { return page_ ? page_->page() : 1; }
  long page_count() const override { return page_ ? page_->page_count() : 1; }
  DateTime today() const override { return store_.today(); }

 private:
  const DataStore& store_;
  const ExpressionContext* page_;
};

// True for an empty text as well as for one made only of spaces, tabs and line breaks.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

// Turns text typed by a user into a Value of the column's type. A refusal carries a message for
// the user in Chinese and an English detail. Blank input gives a null Value for every type except
// Char.
Result<Value> parse_entry(const ColumnType& type, std::string_view text) {
  auto refuse = [&](std::string text_for_user, std::string detail) {
    return Refusal::for_user(RefusalCode::InvalidEntry, std::move(text_for_user), std::move(detail));
  };
  // Non-text columns treat blank input as null. A Char column keeps spaces as typed, so "  " stays
  // a two-space text.
  if (type.kind != TypeKind::Char && is_blank(text)) return Value();
  if (type.kind == TypeKind::Char) {
    if (text.empty()) return Value();
    // Control characters have no place in an entry; a long text (remarks and the like) may
    // hold tabs and line breaks.
    for (unsigned char c : text) {
      const bool line = c == '\t' || c == '\n' || c == '\r';
      // Bytes below 0x20 and DEL are refused. Tab, CR and LF are allowed only when the column's
      // size is at least kLongText. For example, "a\tb" is refused for a Char of size 20 with the
      // one-line message, and it is accepted for a long-text column.
      if ((c < 0x20 || c == 0x7F) && !(line && type.size >= kLongText))
        return refuse(line ? "此处只能输入一行文字" : "输入的内容含有不允许的控制字符",
                      "control character " + std::to_string(c) + " in an entry");
    }
    Value v(text);
    // Any refusal from coerce is shown to the user as the length message, with coerce's own text
    // kept as the detail.
    if (auto refused = type.coerce(v))
      return refuse("输入的内容太长，最多" + std::to_string(type.size) + "个字", *refused);
    return v;
  }
  // Only spaces are trimmed here. Because the text is not blank, some character other than a space
  // exists, so first and last are always found. A tab at either end stays in `trimmed` and makes a
  // number fail to parse.
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  const std::string_view trimmed = text.substr(first, last - first + 1);
  const std::string quoted = "“" + std::string(trimmed) + "”";
  if (type.is_date()) {
    // A Date column keeps only the date part of what was parsed. Other date kinds keep the full
    // date and time.
    if (auto dt = DateTime::parse(trimmed)) return Value(type.kind == TypeKind::Date ? dt->date() : *dt);
    return refuse(quoted + "不是日期（yyyy-mm-dd）", "\"" + std::string(trimmed) + "\" is not a date (yyyy-mm-dd)");
  }
  // from_chars accepts no leading '+', and the whole trimmed text must be consumed. "3.5" parses
  // as a double, so it is refused as not a whole number. "abc" is refused as not a number. A value
  // too large for long long also parses as a double and gets the whole-number message.
  if (type.kind == TypeKind::Long) {
    long long v = 0;
    auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
    if (ec == std::errc() && p == trimmed.data() + trimmed.size()) return Value(v);
    double d = 0;
    auto [q, dec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), d);
    const bool a_number = dec == std::errc() && q == trimmed.data() + trimmed.size();
    return refuse(quoted + (a_number ? "不是整数" : "不是数字"),
                  "\"" + std::string(trimmed) + "\" is not a whole number");
  }
  double d = 0;
  auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), d);
  if (ec == std::errc() && p == trimmed.data() + trimmed.size()) {
    Value v(d);
    // A number that parsed can still be refused by the column's coerce. That refusal carries
    // coerce's own reason as the detail.
    if (auto refused = type.coerce(v)) return refuse(quoted + "不是数字", *refused);
    return v;
  }
  return refuse(quoted + "不是数字", "\"" + std::string(trimmed) + "\" is not a number");
}

// The store keeps a pointer to the library, so the library must outlive it. Touching Definition
// here gives a new store non-zero revisions from the start.
DataStore::DataStore(const FormLibrary& library) : library_(&library) { touch(Touched::Definition); }

// The counter is shared by every store, so each revision is unique and larger than any earlier one
// in the process. A Definition touch also records the new number as definition_revision_.
void DataStore::touch(Touched what) {
  static std::atomic<uint64_t> counter{0};
  revision_ = ++counter;
  if (what == Touched::Definition) definition_revision_ = revision_;
}

// The newest revision among the drop-down child stores and nested reports, followed down through
// their own children. It is 0 when there are none. A change inside a list shows here even though
// the parent's own revision did not move.
uint64_t DataStore::lists_revision() const {
  uint64_t newest = 0;
  for (const auto& [column, child] : children_) newest = std::max({newest, child->revision(), child->lists_revision()});
  for (const auto& [name, nested] : nested_) newest = std::max({newest, nested->revision(), nested->lists_revision()});
  return newest;
}

// Records the message in last_error_, which const methods can also set, and returns -1 so callers
// can write `return fail(...)`.
int DataStore::fail(std::string text) const {
  last_error_ = std::move(text);
  return -1;
}

// The definition is copied, so setsqlselect and modify on this store never change the library's
// cached copy.
int DataStore::set_dataobject(std::string_view name) {
  std::string error;
  auto def = library_->load(name, error);
  if (!def) return fail(error);
  take_definition(std::make_shared<FormDef>(*def), std::string(name));
  return 1;
}

// A new definition invalidates everything built on the old one: all buffers, the row arena, child
// lists, nested reports, the filter and the cached insert statement. The current column is set to
// 1, or to 0 when the form has no columns.
void DataStore::take_definition(std::shared_ptr<FormDef> def, std::string name) {
  def_ = std::move(def);
  dataobject_ = std::move(name);
  insert_statement_ = {};
  touch(Touched::Definition);
  primary_.clear();
  deleted_.clear();
  filtered_.clear();
  arena_.clear();
  children_.clear();
  nested_.clear();
  filter_text_.clear();
  current_row_ = 0;
  current_column_ = def_->columns.empty() ? 0 : 1;
}

// Unlike the int-returning calls, this returns an empty string on success and the error text
// otherwise. The store takes the name written inside the syntax.
std::string DataStore::create(std::string_view syntax) {
  std::string error;
  auto def = FormDef::parse(syntax, error);
  if (!def) return error.empty() ? "malformed form syntax" : error;
  std::string name = def->name;
  take_definition(std::make_shared<FormDef>(std::move(*def)), std::move(name));
  return {};
}

// This changes only this store's copy of the definition. The touch is Definition because the
// retrieval statement is part of the definition.
int DataStore::setsqlselect(std::string sql) {
  if (!def_) return fail("no form definition");
  touch(Touched::Definition);
  def_->retrieve_sql = std::move(sql);
  return 1;
}

// Any buffer other than Primary and Delete selects the filtered rows.
std::vector<DataStore::Row>& DataStore::buffer(Buffer b) {
  return b == Buffer::Primary ? primary_ : b == Buffer::Delete ? deleted_ : filtered_;
}

const std::vector<DataStore::Row>& DataStore::buffer(Buffer b) const {
  return b == Buffer::Primary ? primary_ : b == Buffer::Delete ? deleted_ : filtered_;
}

// Rows are numbered from 1. Any number outside 1..size gives null.
const DataStore::Row* DataStore::row_at(long row, Buffer b) const {
  const auto& rows = buffer(b);
  if (row < 1 || row > static_cast<long>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(row - 1)];
}

// Returns the number of shown rows, or -1 with last_error_ set. The argument count must match the
// form's declared arguments exactly. Each argument is coerced to its declared type before the
// query runs.
long DataStore::retrieve(const std::vector<Value>& arguments) {
  if (!def_) return fail("no form definition");
  if (!sqlca_) return fail("no transaction: call settransobject first");
  const bool composite = def_->style == Style::Composite && def_->retrieve_sql.empty();
  if (def_->retrieve_sql.empty() && !composite) return fail(dataobject_ + " has no retrieval statement");
  if (arguments.size() != def_->arguments.size())
    return fail(dataobject_ + " takes " + std::to_string(def_->arguments.size()) + " arguments, " +
                std::to_string(arguments.size()) + " given");
  // The revision moves even when an argument is refused below.
  touch();
  std::vector<Value> args = arguments;
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto refused = def_->arguments[i].type.coerce(args[i]))
      return fail("argument " + def_->arguments[i].name + ": " + *refused);
  }
  if (composite) {
    // A composite of nested reports has no rows of its own: it keeps the arguments its
    // reports are retrieved with, and one row that stands for the whole.
    arguments_ = std::move(args);
    reset();
    Row row;
    PackedValues nulls;
    // The one row of a composite has a null for every column of the form.
    for (size_t c = 0; c < column_count(); ++c) nulls.append_null();
    row.values = PackedRow(nulls.bytes());
    row.order = next_order_++;
    primary_.push_back(std::move(row));
    current_row_ = 1;
    return 1;
  }
  // The new rows go into a local vector and a new arena. primary_ is replaced only after the query
  // and the column check succeed, so a failed retrieve leaves the old rows in place.
  std::vector<Row> rows;
  rows.reserve(primary_.size() + filtered_.size());  // retrieved again, most lists keep their length
  const auto& columns = def_->columns;
  const std::vector<ColumnType> types = column_types();
  std::string mismatch;
  PackedValues packed;
  PackedRowArena read;
  // The callback runs once per result row. Returning false stops the query, which is how a result
  // with too few columns ends the read early.
  const long code = sqlca_->query(def_->retrieve_sql, args, [&](const ResultRow& result) {
    if (result.column_count() < static_cast<int>(columns.size())) {
      mismatch = "the retrieval statement gives " + std::to_string(result.column_count()) + " columns, the form has " +
                 std::to_string(columns.size());
      return false;
    }
    Row row;
    // order records the row's place in the result, counting from 0. filter_by sorts on it to bring
    // hidden rows back to their places.
    row.order = static_cast<uint32_t>(rows.size());
    // One PackedValues buffer is reused for every row. place copies its bytes into the arena, so
    // clearing it does not affect rows already read.
    packed.clear();
    result.append_packed(types, packed);
    row.values = read.place(packed.bytes());
    rows.push_back(std::move(row));
    return true;
  });
  // A database error is reported before the mismatch because the query's own failure is the more
  // basic cause.
  if (code < 0) return fail(sqlca_->sqlerrtext);
  if (!mismatch.empty()) return fail(mismatch);
  arguments_ = std::move(args);
  // Rows inserted later are numbered after the retrieved ones, so a filter puts them back after
  // the retrieved rows.
  next_order_ = static_cast<uint32_t>(rows.size());
  rows.shrink_to_fit();
  primary_ = std::move(rows);
  deleted_.clear();
  filtered_.clear();
  arena_ = std::move(read);  // no row borrows from the old one now
  current_row_ = primary_.empty() ? 0 : 1;
  // A filter that was set stays in force across retrieves.
  if (!filter_text_.empty()) filter();
  return rowcount();
}

// Reads one row again by the value of `column` and puts it where its old copy stood, or where
// in_order places it. Returns the row's new number, 0 when the query no longer gives the row (its
// old copies are then removed), or -1 on error.
long DataStore::reselect(std::string_view column, const Value& key, const RowOrder& in_order) {
  if (!def_) return fail("no form definition");
  if (!sqlca_) return fail("no transaction: call settransobject first");
  if (def_->retrieve_sql.empty()) return fail(dataobject_ + " has no retrieval statement");
  const int index = def_->column_index(column);
  if (index < 0) return fail("no column " + std::string(column) + " in " + dataobject_);
  const auto& columns = def_->columns;
  // The key joins the arguments of the last retrieve, so reselect expects a retrieve to have set
  // arguments_.
  std::vector<Value> args = arguments_;
  args.push_back(key);
  // The key's host variable is the statement's last new name, so it takes the last argument.
  const std::string sql = "select * from (" + def_->retrieve_sql + ") reselected where reselected." +
                          std::string(column) + " = :reselected_key";
  PackedValues packed;
  bool found = false;
  // Only the first result row is taken; the callback always stops the query. A result with too few
  // columns stops it with `found` still false, and the row is treated as gone.
  const long code = sqlca_->query(sql, args, [&](const ResultRow& result) {
    if (result.column_count() < static_cast<int>(columns.size())) return false;
    result.append_packed(column_types(), packed);
    found = true;
    return false;
  });
  if (code < 0) return fail(sqlca_->sqlerrtext);
  touch();
  // Value equality, not same_code: a key of a different kind from the column's value does not
  // match.
  const auto holds_key = [&](const Row& row) { return row.values.get(static_cast<size_t>(index)) == key; };
  const auto was = std::find_if(primary_.begin(), primary_.end(), holds_key);
  // The 1-based place of the first row that holds the key, or one past the last row when no row
  // does.
  long place = was == primary_.end() ? rowcount() + 1 : static_cast<long>(was - primary_.begin()) + 1;
  Row row;
  // The old row's order is kept, so a filter later restores the reread row to the same place.
  row.order = was == primary_.end() ? next_order_++ : was->order;
  // Every primary row with the key is removed, duplicates included. Filtered rows are not
  // searched.
  std::erase_if(primary_, holds_key);
  if (!found) {
    // With the row gone, the current row is clamped to the rows that remain. It becomes 0 when
    // none remain.
    current_row_ = std::min(current_row_, rowcount());
    return 0;
  }
  row.values = PackedRow(packed.bytes());
  primary_.push_back(std::move(row));
  const long self = rowcount();
  // in_order(store, a, b) is asked whether the new row `a` belongs before row `b`. The first row
  // it answers yes for takes the new row's place; with no yes, the new row stays last.
  if (in_order) {
    place = self;
    for (long r = 1; r < self; ++r) {
      if (in_order(*this, self, r)) {
        place = r;
        break;
      }
    }
  }
  // Keeps place within 1..self.
  place = std::min(place, self);
  // Moves the appended row back to `place`, shifting later rows down by one. With 5 rows and place
  // 2, the new row becomes row 2 and the old rows 2 to 5 become rows 3 to 6.
  std::rotate(primary_.begin() + (place - 1), primary_.end() - 1, primary_.end());
  if (current_row_ == 0) current_row_ = 1;
  return place;
}

// Each column starts with its definition's initial value, or null when the definition gives none.
DataStore::Row DataStore::new_row() const {
  Row row;
  row.status = RowStatus::New;
  PackedValues packed;
  for (size_t c = 0; c < column_count(); ++c) packed.append(def_->columns[c].initial.value_or(Value()));
  row.values = PackedRow(packed.bytes());
  return row;
}

// `before` 0 appends. Otherwise the new row goes in front of that row and takes its number. With 3
// rows, insertrow(0) returns 4 and insertrow(2) returns 2. A row that was current keeps its
// number, so the current row may now point at a different row.
long DataStore::insertrow(long before) {
  if (!def_) return fail("no form definition");
  if (before < 0 || before > rowcount()) return fail("no row " + std::to_string(before));
  const size_t at = before == 0 ? primary_.size() : static_cast<size_t>(before - 1);
  touch();
  Row row = new_row();
  row.order = next_order_++;
  primary_.insert(primary_.begin() + static_cast<long>(at), std::move(row));
  if (current_row_ == 0) current_row_ = 1;
  return static_cast<long>(at + 1);
}

// Row 0 means the current row. A row that was never written (New or NewModified) is dropped. Any
// other row goes to the delete buffer so update can delete it from the table.
long DataStore::deleterow(long row) {
  if (row == 0) row = current_row_;
  if (!row_at(row, Buffer::Primary)) return fail("no row " + std::to_string(row));
  touch();
  Row removed = std::move(primary_[static_cast<size_t>(row - 1)]);
  primary_.erase(primary_.begin() + (row - 1));
  if (removed.status != RowStatus::New && removed.status != RowStatus::NewModified) deleted_.push_back(std::move(removed));
  if (current_row_ > rowcount()) current_row_ = rowcount();
  return 1;
}

// Rows are discarded without any database write. The filter text, child lists and nested reports
// stay.
long DataStore::reset() {
  touch();
  primary_.clear();
  deleted_.clear();
  filtered_.clear();
  arena_.clear();
  current_row_ = 0;
  return 1;
}

// Returns the 1-based column number, or 0 with last_error_ set, so the name overloads can pass a
// failure on as -1.
int DataStore::column_number(std::string_view column) const {
  if (!def_) {
    fail("no form definition");
    return 0;
  }
  const int index = def_->column_index(column);
  if (index < 0) {
    fail("no column " + std::string(column) + " in " + dataobject_);
    return 0;
  }
  return index + 1;
}

// Checks the definition, the column and the row, and coerces `value` in place to the column's
// type. Returns the row to change, or null with last_error_ set.
DataStore::Row* DataStore::settable_row(long row, int column, Value& value) {
  if (!def_) {
    fail("no form definition");
    return nullptr;
  }
  if (column < 1 || column > static_cast<int>(def_->columns.size())) {
    fail("no column " + std::to_string(column) + " in " + dataobject_);
    return nullptr;
  }
  if (!row_at(row, Buffer::Primary)) {
    fail("no row " + std::to_string(row) + " in " + dataobject_);
    return nullptr;
  }
  const ColumnDef& def = def_->columns[static_cast<size_t>(column - 1)];
  if (auto refused = def.type.coerce(value)) {
    fail(def.name + ": " + *refused);
    return nullptr;
  }
  return &primary_[static_cast<size_t>(row - 1)];
}

int DataStore::setitem(long row, std::string_view column, Value value) {
  const int number = column_number(column);
  return number > 0 ? setitem(row, number, std::move(value)) : -1;
}

// Status moves NotModified or DataModified to DataModified, and New or NewModified to NewModified.
// Writing the value a row already holds still marks it modified.
int DataStore::setitem(long row, int column, Value value) {
  Row* target = settable_row(row, column, value);
  if (!target) return -1;
  touch();
  if (target->status == RowStatus::NotModified || target->status == RowStatus::DataModified) {
    // The row as it stood before its first edit is kept only once. Later edits leave it alone, so
    // update compares and checks against the values as they were read.
    if (!target->original) target->original = target->values;
    target->status = RowStatus::DataModified;
  } else {
    target->status = RowStatus::NewModified;
  }
  target->values.set(static_cast<size_t>(column - 1), value);
  return 1;
}

int DataStore::setitem_as_retrieved(long row, std::string_view column, Value value) {
  const int number = column_number(column);
  return number > 0 ? setitem_as_retrieved(row, number, std::move(value)) : -1;
}

// Changes a value as if the database had always held it. The status is left alone, and original
// takes the value too, so update neither writes this column nor checks the old value. An equal
// value changes nothing and does not touch the revision.
int DataStore::setitem_as_retrieved(long row, int column, Value value) {
  Row* target = settable_row(row, column, value);
  if (!target) return -1;
  const size_t c = static_cast<size_t>(column - 1);
  if (target->values.get(c) == value) return 1;
  touch();
  if (target->original) target->original.set(c, value);
  target->values.set(c, value);
  return 1;
}

// With no definition, this gives null without recording an error. An unknown column does record
// one.
Value DataStore::getitem(long row, std::string_view column, Buffer buffer) const {
  if (!def_) return {};
  const int index = def_->column_index(column);
  if (index < 0) {
    fail("no column " + std::string(column) + " in " + dataobject_);
    return {};
  }
  return getitem(row, index + 1, buffer);
}

// A row or column out of range gives null without recording an error.
Value DataStore::getitem(long row, int column, Buffer buffer) const {
  const Row* r = row_at(row, buffer);
  if (!r || column < 1 || column > static_cast<int>(column_count())) return {};
  return r->values.get(static_cast<size_t>(column - 1));
}

std::string DataStore::getitemstring(long row, std::string_view column) const {
  const Value v = getitem(row, column);
  return v.is_null() ? std::string() : v.to_string();
}

// The name may be a column or a computed field; both resolve to a slot of the definition. An
// unknown name gives null.
Value DataStore::getitem_any(long row, std::string_view name) const {
  if (!def_) return {};
  const int slot = def_->resolve_slot(name);
  return slot < 0 ? Value() : slot_value(slot, row);
}

// A row that does not exist reports NotModified.
RowStatus DataStore::getitemstatus(long row, Buffer buffer) const {
  const Row* r = row_at(row, buffer);
  return r ? r->status : RowStatus::NotModified;
}

// For a NewModified row, every non-null value counts as entered. Other rows compare the value with
// the kept original. A row never edited has no original and reports false.
bool DataStore::item_modified(long row, int column) const {
  const Row* r = row_at(row, Buffer::Primary);
  if (!r || column < 1 || column > static_cast<int>(column_count())) return false;
  const size_t c = static_cast<size_t>(column - 1);
  if (r->status == RowStatus::NewModified) return !r->values.get(c).is_null();
  return r->original && !(r->values.get(c) == r->original.get(c));
}

// Counts edited rows in the primary and filtered buffers. Rows waiting in the delete buffer are
// not counted.
long DataStore::modifiedcount() const {
  long n = 0;
  for (const auto* rows : {&primary_, &filtered_}) {
    for (const Row& r : *rows) n += r.status == RowStatus::DataModified || r.status == RowStatus::NewModified;
  }
  return n;
}

// Flags are reset only after the commit succeeds. After a failed commit and rollback, the rows
// still carry their statuses and originals, and the same update can be tried again.
int DataStore::update_and_commit() {
  if (!sqlca_) return fail("no transaction: call settransobject first");
  if (update(false) != 1) {
    sqlca_->rollback();
    return -1;
  }
  if (sqlca_->commit() != 0) {
    // The reason is copied before rollback, since rollback may replace sqlerrtext.
    const std::string reason = sqlca_->sqlerrtext;
    sqlca_->rollback();
    return fail(reason);
  }
  reset_update_flags();
  return 1;
}

// Makes the current values the new baseline: deleted rows are forgotten, and every other row
// becomes NotModified with no original.
void DataStore::reset_update_flags() {
  touch();
  deleted_.clear();
  for (auto* rows : {&primary_, &filtered_}) {
    for (Row& r : *rows) {
      r.original = PackedRow();
      r.status = RowStatus::NotModified;
    }
  }
}

// Identifies the row by its key columns, using the values as first read when the row was edited.
// Placeholders are named by column index. With keys in columns 0 and 3, the clause is "id = :k0
// and line = :k3". Success depends only on sqlcode; the number of rows deleted is not checked.
bool DataStore::delete_row(const Row& row) {
  std::string where;
  std::vector<Value> params;
  const std::vector<Value> keys = (row.original ? row.original : row.values).unpack();
  for (size_t c = 0; c < def_->columns.size(); ++c) {
    const ColumnDef& column = def_->columns[c];
    if (!column.key) continue;
    where += (where.empty() ? "" : " and ") + column.dbname + " = :k" + std::to_string(c);
    params.push_back(keys[c]);
  }
  sqlca_->execute("delete from " + def_->update_table + " where " + where, params);
  if (sqlca_->sqlcode < 0) return false;
  return true;
}

// One entry per column, in column order, for packing a result row.
std::vector<ColumnType> DataStore::column_types() const {
  std::vector<ColumnType> types;
  types.reserve(def_->columns.size());
  for (const ColumnDef& column : def_->columns) types.push_back(column.type);
  return types;
}

// Column indexes in ascending order. With columns (pk_id key, name updatable, note read-only), a
// new row with a null pk_id inserts only name, and one with pk_id 7 inserts pk_id and name.
std::vector<size_t> DataStore::inserted_columns(const Row& row) const {
  std::vector<size_t> columns;
  for (size_t c = 0; c < def_->columns.size(); ++c) {
    const ColumnDef& column = def_->columns[c];
    // A key the form does not write and the row leaves empty is the table's own to give
    // (a generated pk_id).
    if (column.updatable || (column.key && !row.values.get(c).is_null())) columns.push_back(c);
  }
  return columns;
}

// Keeps one statement and rebuilds it only when the row count, column set or table changes.
// Placeholders are :v<column>_<row>. Columns {0, 2} for 2 rows give "insert into t (a, c) values
// (:v0_0, :v2_0), (:v0_1, :v2_1)".
const std::string& DataStore::insert_statement(size_t rows, const std::vector<size_t>& columns) {
  InsertStatement& made = insert_statement_;
  if (made.rows == rows && made.columns == columns && made.table == def_->update_table) return made.sql;
  made = {rows, columns, def_->update_table, {}};
  std::string& sql = made.sql;
  sql = "insert into " + def_->update_table + " (";
  for (size_t i = 0; i < columns.size(); ++i) sql.append(i ? ", " : "").append(def_->columns[columns[i]].dbname);
  sql += ") values ";
  // 24 characters hold any 64-bit size_t, which has at most 20 digits.
  char number[24];
  const auto append_number = [&](size_t n) { sql.append(number, std::to_chars(number, number + sizeof number, n).ptr); };
  for (size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += i == 0 ? ":v" : ", :v";
      append_number(columns[i]);
      sql += '_';
      append_number(r);
    }
    sql += ')';
  }
  return sql;
}

// Every column of every row is unpacked, then only the inserted columns are kept, in row-major
// order to match the placeholders. With width 4 and columns {0, 2}, row 1's values at params[4]
// and params[6] move to params[2] and params[3].
bool DataStore::insert_rows(const std::vector<const Row*>& rows, const std::vector<size_t>& columns) {
  std::vector<Value> params;
  const size_t width = def_->columns.size();
  params.reserve(rows.size() * width);
  for (const Row* row : rows) row->values.append_values(params);
  if (columns.size() < width) {  // keep only the inserted columns, in place
    size_t kept = 0;
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c : columns) params[kept++] = std::move(params[r * width + c]);
    params.resize(kept);
  }
  // When the transaction takes a stream of rows, they go by copy_in under their database column
  // names. Otherwise they go in one multi-row insert.
  if (sqlca_->copies()) {
    std::vector<std::string> names;
    for (size_t c : columns) names.push_back(def_->columns[c].dbname);
    sqlca_->copy_in(def_->update_table, names, params);
  } else {
    sqlca_->execute(insert_statement(rows.size(), columns), params);
  }
  return sqlca_->sqlcode >= 0;
}

// SET lists only updatable columns whose value differs from the original. WHERE names the keys by
// their original values, plus any checked columns. Placeholders are :v, :k and :o followed by the
// column index. A row with no such difference writes nothing and succeeds.
bool DataStore::update_row(const Row& row) {
  const std::vector<Value> values = row.values.unpack();
  const std::vector<Value> original = row.original.unpack();
  std::vector<Value> params;
  std::string sets, where;
  for (size_t c = 0; c < def_->columns.size(); ++c) {
    const ColumnDef& column = def_->columns[c];
    if (!column.updatable || values[c] == original[c]) continue;
    sets += (sets.empty() ? "" : ", ") + column.dbname + " = :v" + std::to_string(c);
    params.push_back(values[c]);
  }
  if (sets.empty()) return true;
  for (size_t c = 0; c < def_->columns.size(); ++c) {
    if (!def_->columns[c].key) continue;
    where += (where.empty() ? "" : " and ") + def_->columns[c].dbname + " = :k" + std::to_string(c);
    params.push_back(original[c]);
  }
  // With update_check_ empty, only the keys are checked. Otherwise the named columns and every
  // changed updatable column must still hold their original values for the update to apply.
  std::vector<bool> checked(def_->columns.size(), false);
  if (!update_check_.empty()) {
    for (const std::string& name : update_check_) {
      const int c = def_->column_index(name);
      if (c >= 0) checked[static_cast<size_t>(c)] = true;
    }
    for (size_t c = 0; c < def_->columns.size(); ++c) {
      const ColumnDef& column = def_->columns[c];
      if (column.updatable && !(values[c] == original[c])) checked[c] = true;
    }
  }
  for (size_t c = 0; c < def_->columns.size(); ++c) {
    // Keys are already in the clause. An original null is checked with "is null", because "= null"
    // never matches.
    if (!checked[c] || def_->columns[c].key) continue;
    const ColumnDef& column = def_->columns[c];
    const Value& read = original[c];
    if (read.is_null()) {
      where += " and " + column.dbname + " is null";
    } else if (read.kind() != ValueKind::Number) {  // a float read back need not compare equal
      where += " and " + column.dbname + " = :o" + std::to_string(c);
      params.push_back(read);
    }
  }
  const std::string sql = "update " + def_->update_table + " set " + sets + " where " + where;
  sqlca_->execute(sql, params);
  if (sqlca_->sqlcode < 0) return false;
  // Zero rows changed means the WHERE matched nothing. The error is set here so the caller's fail
  // reports this text.
  if (sqlca_->sqlnrows == 0) {
    // The row is gone or changed since it was retrieved: nothing was written.
    update_conflict_ = true;
    sqlca_->sqlcode = -1;
    sqlca_->sqlerrtext = "the row changed between retrieve and update";
    return false;
  }
  return true;
}

// Writes the delete buffer first, then new and changed rows in buffer order, primary before
// filtered. The whole run goes through sqlca_->atomically. reset_flags false keeps the statuses
// for a commit that may still fail (update_and_commit).
int DataStore::update(bool reset_flags) {
  if (!def_) return fail("no form definition");
  if (!sqlca_) return fail("no transaction: call settransobject first");
  if (def_->update_table.empty()) return fail(dataobject_ + " has no update table");
  bool has_key = false;
  for (const auto& column : def_->columns) has_key |= column.key;
  if (!has_key) return fail(dataobject_ + " has no key columns");
  update_conflict_ = false;
  touch();
  const bool ok = sqlca_->atomically([&] {
    for (const Row& row : deleted_) {
      if (!delete_row(row)) return false;
    }
    // New rows go many to a statement while they write the same columns: where the database
    // takes a stream of rows, ten thousand to a COPY (each COPY takes four round trips with its
    // savepoint, and the database reads the stream while it is made); elsewhere at most 64, and
    // about a thousand values, to an INSERT, and a batch cut short goes row by row, so that a
    // form has no more than two insert statements to prepare.
    const bool streams = sqlca_->copies();
    std::vector<const Row*> batch;
    std::vector<size_t> batch_columns;
    auto full = [&] {
      // With 8 columns, 1000 / 8 = 125, clamped to 64 rows. With 30 columns it is 33 rows. Above
      // 1000 columns the quotient is 0 and each row goes alone.
      return streams ? size_t{10000} : std::clamp<size_t>(1000 / std::max<size_t>(1, batch_columns.size()), 1, 64);
    };
    auto flush = [&] {
      bool written = true;
      // A streaming batch, or a full one, goes as one statement. A partial batch, for example 10
      // rows when 64 make a batch, goes as 10 one-row inserts. Only two statement shapes are ever
      // built per column set.
      if (streams || batch.size() == full()) {
        written = batch.empty() || insert_rows(batch, batch_columns);
      } else {
        for (size_t r = 0; written && r < batch.size(); ++r) written = insert_rows({batch[r]}, batch_columns);
      }
      batch.clear();
      return written;
    };
    for (const auto* rows : {&primary_, &filtered_}) {
      for (const Row& row : *rows) {
        if (row.status == RowStatus::NewModified) {
          std::vector<size_t> columns = inserted_columns(row);
          // Rows that insert a different set of columns cannot share the statement, so the pending
          // batch is written first.
          if (!batch.empty() && columns != batch_columns && !flush()) return false;
          batch_columns = std::move(columns);
          batch.push_back(&row);
          if (batch.size() == full() && !flush()) return false;
        } else if (row.status == RowStatus::DataModified) {
          // Pending inserts are written before an update, so the database sees the rows in the
          // order the buffers hold them.
          if (!flush() || !update_row(row)) return false;
        }
      }
    }
    return flush();
  });
  if (!ok) return fail(sqlca_->sqlerrtext);
  if (reset_flags) reset_update_flags();
  return 1;
}

// Copies rows start..end from this store's buffer into the target's buffer in front of row
// `before` (0 appends). Values are coerced to the target's column types. Missing source columns
// become null and extra ones are dropped. The copies are NewModified, so the target's update
// inserts them. A refusal leaves the target's buffer unchanged.
int DataStore::rowscopy(long start, long end, Buffer from_buffer, DataStore& target, long before,
                        Buffer to_buffer) const {
  const auto& source = buffer(from_buffer);
  if (!def_ || !target.def_) return fail("no form definition");
  if (start < 1 || end < start || end > static_cast<long>(source.size())) return fail("no such rows");
  auto& destination = target.buffer(to_buffer);
  // Row `before` may be one past the last: the copies are added at the end (as into an
  // empty form at row 1).
  if (before < 0 || before > static_cast<long>(destination.size()) + 1)
    return fail("no row " + std::to_string(before));
  // With 3 target rows, before 0 and before 4 both append, and before 1 puts the copies first.
  const size_t at = before == 0 ? destination.size() : static_cast<size_t>(before - 1);
  std::vector<Row> copies;
  for (long r = start; r <= end; ++r) {
    Row copy;
    const std::vector<Value> values = source[static_cast<size_t>(r - 1)].values.unpack();
    PackedValues packed;
    for (size_t c = 0; c < target.column_count(); ++c) {
      Value v = c < values.size() ? values[c] : Value();
      // A value the target's column cannot hold stops the copy: nothing is lost silently.
      if (auto refused = target.def_->columns[c].type.coerce(v))
        return fail("row " + std::to_string(r) + ", column " + target.def_->columns[c].name + ": " + *refused);
      packed.append(v);
    }
    copy.values = PackedRow(packed.bytes());
    copy.status = RowStatus::NewModified;
    // The target's order numbers are used, so its filter places the copies after its existing
    // rows.
    copy.order = target.next_order_++;
    copies.push_back(std::move(copy));
  }
  target.touch();
  destination.insert(destination.begin() + static_cast<long>(at), std::make_move_iterator(copies.begin()),
                     std::make_move_iterator(copies.end()));
  // A target that had no current row gets row 1 once it has shown rows.
  if (target.current_row_ == 0 && !target.primary_.empty()) target.current_row_ = 1;
  return 1;
}

// Names in the expression are resolved to the definition's slots when the expression is parsed.
// The resolver dereferences the definition, so callers check def_ first.
std::shared_ptr<const Expression> DataStore::compile(std::string_view expression, std::string& error) const {
  const FormDef* def = def_.get();
  return Expression::parse(expression, [def](std::string_view name) { return def->resolve_slot(name); }, error);
}

// Returns the first row from start toward end that the expression holds for, 0 when none does, or
// -1 when it does not compile. With 10 rows, find(e, 1, 1000) searches rows 1 to 10 and find(e,
// 10, 1) searches backward. find(e, 15, 20) returns 0 at once.
long DataStore::find(std::string_view expression, long start, long end) const {
  if (!def_) return fail("no form definition");
  std::string error;
  auto compiled = compile(expression, error);
  if (!compiled) return fail(error);
  const long n = rowcount();
  if (n == 0) return 0;
  // The direction comes from the rows as asked (an end past the last row searches forward),
  // then both ends are kept within the rows.
  const long step = end >= start ? 1 : -1;
  if (step > 0 && start > n) return 0;
  if (step < 0 && start < 1) return 0;
  start = std::clamp(start, 1L, n);
  end = std::clamp(end, 1L, n);
  StoreContext context(*this, nullptr);
  // end is inclusive; the loop tests row `end` before it stops.
  for (long r = start;; r += step) {
    if (Expression::truthy(compiled->evaluate(context, r))) return r;
    if (r == end) break;
  }
  return 0;
}

// Searches shown rows only, by Value equality. Returns 0 when nothing matches or the column is
// unknown.
long DataStore::find_value(std::string_view column, const Value& value) const {
  if (!def_) return 0;
  const int index = def_->column_index(column);
  if (index < 0) return 0;
  for (size_t r = 0; r < primary_.size(); ++r) {
    if (primary_[r].values.get(static_cast<size_t>(index)) == value) return static_cast<long>(r + 1);
  }
  return 0;
}

// Only checks that the expression compiles and stores it; the rows move when filter() runs. A
// blank expression shows every row the next time.
int DataStore::setfilter(std::string_view expression) {
  if (!def_) return fail("no form definition");
  if (!is_blank(expression)) {
    std::string error;
    if (!compile(expression, error)) return fail(error);
  }
  filter_text_ = std::string(expression);
  touch();
  return 1;
}

int DataStore::filter() {
  if (!def_) return fail("no form definition");
  if (is_blank(filter_text_)) return filter_by([](const DataStore&, long) { return true; });
  std::string error;
  auto compiled = compile(filter_text_, error);
  if (!compiled) return fail(error);
  // `compiled` stays alive through filter_by, which is the only place the lambda is used.
  return filter_by([&](const DataStore& store, long row) {
    StoreContext context(store, nullptr);
    return Expression::truthy(compiled->evaluate(context, row));
  });
}

int DataStore::filter_by(const std::function<bool(const DataStore&, long row)>& keep) {
  touch();
  // Bring every row back in its place, then hide those that fail.
  std::vector<Row> all = std::move(primary_);
  all.insert(all.end(), std::make_move_iterator(filtered_.begin()), std::make_move_iterator(filtered_.end()));
  // stable_sort on order restores each row to its place as retrieved or inserted, whichever buffer
  // it was in.
  std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.order < b.order; });
  primary_ = std::move(all);
  filtered_.clear();
  // Every row is judged before any moves, as a condition may read other rows (sum(), count()).
  std::vector<bool> kept(primary_.size());
  for (long r = 1; r <= rowcount(); ++r) kept[static_cast<size_t>(r - 1)] = keep(*this, r);
  std::vector<Row> shown;
  for (size_t i = 0; i < primary_.size(); ++i) (kept[i] ? shown : filtered_).push_back(std::move(primary_[i]));
  primary_ = std::move(shown);
  // The current row stays where it was, kept within 1..rowcount. It is 0 when no row is shown.
  current_row_ = primary_.empty() ? 0 : std::min(std::max(current_row_, 1L), rowcount());
  return 1;
}

// Moving to the row that is already current leaves the revision unchanged.
int DataStore::setrow(long row) {
  if (row < 1 || row > rowcount()) return fail("no row " + std::to_string(row));
  if (current_row_ != row) touch();
  current_row_ = row;
  return 1;
}

int DataStore::setcolumn(std::string_view column) {
  if (!def_) return fail("no form definition");
  const int index = def_->column_index(column);
  if (index < 0) return fail("no column " + std::string(column));
  if (current_column_ != index + 1) touch();
  current_column_ = index + 1;
  return 1;
}

// Empty when there is no definition or no current column.
std::string DataStore::getcolumnname() const {
  if (!def_ || current_column_ < 1 || current_column_ > static_cast<int>(def_->columns.size())) return {};
  return def_->columns[static_cast<size_t>(current_column_ - 1)].name;
}

// A name that is not a column selects the nested report object of that name. A column selects the
// drop-down list named by its column object's "dddw.name". Each is created on first use, cached,
// and given this store's transaction. Null is returned when neither exists or its form fails to
// load; a load failure is recorded in last_error_.
DataStore* DataStore::getchild(std::string_view column) {
  if (!def_) return nullptr;
  const int index = def_->column_index(column);
  if (index < 0) {
    if (auto found = nested_.find(column); found != nested_.end()) return found->second.get();
    for (const auto& object : def_->objects) {
      if (object.kind != ObjectKind::Report || object.name != column) continue;
      auto nested = std::make_unique<DataStore>(*library_);
      if (nested->set_dataobject(object.get("form")) < 0) {
        fail(nested->last_error());
        return nullptr;
      }
      nested->settransobject(sqlca_);
      return nested_.emplace(std::string(column), std::move(nested)).first->second.get();
    }
    return nullptr;
  }
  if (auto found = children_.find(index); found != children_.end()) return found->second.get();
  const FormObject* shown = nullptr;
  for (const auto& object : def_->objects) {
    // When more than one object shows the column, the last one decides the list.
    if (object.kind == ObjectKind::Column && object.column == index) shown = &object;
  }
  if (!shown) return nullptr;
  const std::string list = shown->get("dddw.name");
  if (list.empty()) return nullptr;
  auto child = std::make_unique<DataStore>(*library_);
  if (child->set_dataobject(list) < 0) {
    fail(child->last_error());
    return nullptr;
  }
  child->settransobject(sqlca_);
  return children_.emplace(index, std::move(child)).first->second.get();
}

const DataStore* DataStore::nested_report(std::string_view name) const {
  const auto found = nested_.find(name);
  return found == nested_.end() ? nullptr : found->second.get();
}

// Equal values match. A null never matches a non-null. Values of different kinds match when their
// to_string texts are equal, so a numeric code can find a text code in a list.
bool same_code(const Value& a, const Value& b) {
  if (a == b) return true;
  if (a.is_null() || b.is_null() || a.kind() == b.kind()) return false;
  return a.to_string() == b.to_string();
}

// Shows a code through its drop-down list only when getchild has already loaded that list.
// Otherwise, and when no list row matches, the value's own text is shown. Null shows as empty.
std::string DataStore::display_value(long row, int column) const {
  const Value v = getitem(row, column);
  if (v.is_null()) return {};
  if (auto found = children_.find(column - 1); found != children_.end()) {
    const FormObject* shown = nullptr;
    for (const auto& object : def_->objects) {
      if (object.kind == ObjectKind::Column && object.column == column - 1) shown = &object;
    }
    const DataStore& list = *found->second;
    if (shown && list.def_) {
      const int data = list.def_->column_index(shown->get("dddw.data"));
      const int display = list.def_->column_index(shown->get("dddw.display"));
      if (data >= 0 && display >= 0) {
        // Hidden (filtered) entries still name their codes.
        for (const auto* rows : {&list.primary_, &list.filtered_}) {
          for (const Row& r : *rows) {
            if (same_code(r.values.get(static_cast<size_t>(data)), v))
              return r.values.get(static_cast<size_t>(display)).to_string();
          }
        }
      }
    }
  }
  return v.to_string();
}

// The Definition touch comes first, so the revision moves even when the definition refuses the
// change. The returned text is whatever the definition reports.
std::string DataStore::modify(std::string_view text) {
  if (!def_) return "no form definition";
  touch(Touched::Definition);
  return def_->modify(text);
}

std::string DataStore::describe(std::string_view paths) const {
  // "!" is returned when there is no definition.
  if (!def_) return "!";
  return def_->describe(paths);
}

// Slots 0..columns-1 are the form's columns. Any other slot is looked up as a computed field and
// evaluated for `row` without a page context. A slot with neither gives null.
Value DataStore::slot_value(int slot, long row) const {
  if (!def_) return {};
  if (slot >= 0 && slot < static_cast<int>(def_->columns.size())) return getitem(row, slot + 1);
  const FormObject* compute = def_->compute_for_slot(slot);
  if (!compute) return {};
  const ObjectProperty* expression = compute->find("expression");
  if (!expression || !expression->expression) return {};
  StoreContext context(*this, nullptr);
  return expression->expression->evaluate(context, row);
}

// A property without an expression gives its literal text. An expression is evaluated for `row`,
// with page numbers from page_context when one is given.
Value DataStore::property_value(const FormObject& object, std::string_view property, long row,
                                const ExpressionContext* page_context) const {
  const ObjectProperty* p = object.find(property);
  if (!p) return {};
  if (!p->expression) return Value(p->text);
  StoreContext context(*this, page_context);
  return p->expression->evaluate(context, row);
}

// Counts each buffer's capacity in Row objects, each row's packed values and original, and the
// arena shared by retrieved rows.
size_t DataStore::memory_used() const {
  size_t bytes = 0;
  for (const auto* rows : {&primary_, &deleted_, &filtered_}) {
    bytes += rows->capacity() * sizeof(Row);
    for (const Row& r : *rows) bytes += r.values.memory_used() + r.original.memory_used();
  }
  return bytes + arena_.memory_used();
}

// Builds form syntax for a query from its described result columns: a grid form, or a tabular one
// when the style says so. It places one detail column and one header text per result column, left
// to right. On error it returns an empty string with `error` set.
std::string syntax_from_sql(Transaction& sqlca, std::string_view sql, std::string_view style, std::string& error) {
  std::vector<ResultColumn> columns;
  if (sqlca.describe(sql, columns) < 0) {
    error = sqlca.sqlerrtext;
    return {};
  }
  const bool tabular = style.find("tabular") != std::string_view::npos;
  // "units=fine" in the style asks for the definition in the finer units (see unit_scale).
  const bool fine = style.find("units=fine") != std::string_view::npos;
  // Fine units scale across by 32/7 and down by 4. The first x of 4 becomes lround(18.29) = 18,
  // and a band height of 24 becomes 96.
  const double sx = fine ? 32.0 / 7.0 : 1, sy = fine ? 4 : 1;
  auto across = [&](int px) { return std::to_string(static_cast<int>(std::lround(px * sx))); };
  auto down = [&](int px) { return std::to_string(static_cast<int>(std::lround(px * sy))); };
  std::vector<Statement> out;
  out.push_back({"form", {{"style", tabular ? "tabular" : "grid", false}}});
  if (fine) out.back().properties.push_back({"units", "fine", false});
  out.push_back({"header", {{"height", down(24), false}}});
  out.push_back({"detail", {{"height", down(24), false}}});
  out.push_back({"table", {{"retrieve", std::string(sql), true}}});
  int x = 4;
  std::vector<Statement> headers;
  int unnamed = 0;
  // Each column is taken by copy, so renaming it does not change `columns`.
  for (auto column : columns) {
    // A result column without a name of its own (an unaliased expression such as count(*))
    // is named compute_0001, compute_0002, ...
    const bool is_name = !column.name.empty() && !std::isdigit(static_cast<unsigned char>(column.name[0])) &&
                         std::all_of(column.name.begin(), column.name.end(), [](char c) {
                           const auto b = static_cast<unsigned char>(c);
                           return std::isalnum(b) || c == '_' || b >= 0x80;  // 姓名 is a name too
                         });
    if (!is_name) {
      const std::string n = std::to_string(++unnamed);
      // Numbers are padded to four digits: the first becomes compute_0001, and the 12345th becomes
      // compute_12345 with no padding.
      column.name = "compute_" + std::string(4 - std::min<size_t>(4, n.size()), '0') + n;
    }
    // Text columns get 8 units per character, kept within 60..240: size 10 gives 80 and size 50
    // gives 240. Other types get 90.
    const int width = column.type.is_text() ? std::min(240, std::max(60, column.type.size * 8)) : 90;
    out.push_back({"column",
                   {{"name", column.name, false},
                    {"type", column.type.to_string(), false},
                    {"band", "detail", false},
                    {"x", across(x), false},
                    {"y", down(2), false},
                    {"width", across(width), false},
                    {"height", down(20), false}}});
    headers.push_back({"text",
                       {{"name", column.name + "_t", false},
                        {"band", "header", false},
                        {"x", across(x), false},
                        {"y", down(2), false},
                        {"width", across(width), false},
                        {"height", down(20), false},
                        {"text", column.name, true}}});
    // Each column starts 4 units after the previous one ends.
    x += width + 4;
  }
  // All header texts follow all columns in the output.
  out.insert(out.end(), headers.begin(), headers.end());
  return print_statements(out);
}

}  // namespace shenbao
