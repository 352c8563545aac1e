#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "framework/runtime/sql/postgres_binary.h"
#include "framework/runtime/sql/transaction.h"

namespace shenbao {
namespace {

using namespace postgres;

ColumnType type_from_oid(unsigned oid, int modifier) {
  switch (oid) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kBool: return {TypeKind::Long, 0};
    case kFloat4:
    case kFloat8: return {TypeKind::Number, 0};
    case kNumeric: return {TypeKind::Decimal, modifier >= 4 ? ((modifier - 4) & 0xffff) : 2};
    case kDate: return {TypeKind::Date, 0};
    case kTimestamp:
    case kTimestampTz: return {TypeKind::DateTime, 0};
    case kBpchar:
    case kVarchar: return {TypeKind::Char, modifier >= 4 ? modifier - 4 : 255};
    case kText: return {TypeKind::Char, 32766};
    default: return {TypeKind::Char, 255};
  }
}

// Whether all of `text` is a number, read into `v`.
template <typename T>
bool read_all(std::string_view text, T& v) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && stop == end;
}

// The columns of one result: their types, whether their values came in binary, and room for
// the text of a binary value that is read as its text.
struct ResultColumns {
  explicit ResultColumns(const PGresult* result) : binary(PQnfields(result) > 0 && PQfformat(result, 0) == 1) {
    for (int c = 0; c < PQnfields(result); ++c) types.push_back(PQftype(result, c));
  }
  std::vector<unsigned> types;
  bool binary;
  mutable std::string text;
};

class PgRow final : public ResultRow {
 public:
  PgRow(const PGresult* result, int row, const ResultColumns& columns)
      : result_(result), row_(row), columns_(columns) {}
  int column_count() const override { return PQnfields(result_); }
  std::string column_name(int column) const override { return PQfname(result_, column); }

  Value get(int column, const ColumnType* type) const override {
    if (PQgetisnull(result_, row_, column)) return {};
    return read_text(column, text_of(column), type);
  }

  // Texts, numbers and dates go from the result straight into the row, without a Value
  // between; anything else as get() reads it.
  void append_packed(const std::vector<ColumnType>& types, PackedValues& packed) const override {
    for (size_t c = 0; c < types.size(); ++c) append_value(static_cast<int>(c), types[c], packed);
  }

 private:
  unsigned type_of(int column) const { return columns_.types[static_cast<size_t>(column)]; }

  std::string_view bytes_of(int column) const {
    return {PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column))};
  }

  // The value as the server writes it in a text result.
  std::string_view text_of(int column) const {
    const unsigned oid = type_of(column);
    if (!columns_.binary || binary_is_text(oid)) return bytes_of(column);
    columns_.text.clear();
    append_text_of_binary(oid, bytes_of(column), columns_.text);
    return columns_.text;
  }

  Value read_text(int column, std::string_view text, const ColumnType* type) const {
    const unsigned oid = type_of(column);
    if (oid == kBool) return Value(text == "t" ? 1 : 0);
    if (type) return type->from_db_text(text);
    return type_from_oid(oid, PQfmod(result_, column)).from_db_text(text);
  }

  void append_value(int column, const ColumnType& type, PackedValues& packed) const {
    if (PQgetisnull(result_, row_, column)) return packed.append_null();
    if (columns_.binary && append_binary(column, type, packed)) return;
    const std::string_view view = text_of(column);
    long long whole = 0;
    double number = 0;
    if (type.kind == TypeKind::Char) {
      if (type_of(column) != kBool) return packed.append_text(view);
    } else if (type.kind == TypeKind::Long) {
      if (read_all(view, whole)) return packed.append_long(whole);
    } else if (type.kind == TypeKind::Number || type.kind == TypeKind::Decimal) {
      if (read_all(view, number)) return packed.append_number(number);
    } else if (type.is_date()) {
      if (const auto date = DateTime::parse(view))
        return packed.append_datetime(type.kind == TypeKind::Date ? date->date() : *date);
    }
    packed.append(read_text(column, view, &type));
  }

  // A binary value read as its text would be, for the common pairs of a column's type and the
  // form's; false for the others, which are read from their text.
  bool append_binary(int column, const ColumnType& type, PackedValues& packed) const {
    const unsigned oid = type_of(column);
    const std::string_view bytes = bytes_of(column);
    const bool integer = oid == kInt2 || oid == kInt4 || oid == kInt8;
    switch (type.kind) {
      case TypeKind::Char:
        if (!binary_is_text(oid)) return false;
        packed.append_text(bytes);
        return true;
      case TypeKind::Long:
        if (!integer) return false;
        packed.append_long(binary_integer(oid, bytes));
        return true;
      case TypeKind::Number:
      case TypeKind::Decimal:
        if (oid == kFloat8) {
          packed.append_number(binary_float8(bytes));
          return true;
        }
        if (!integer) return false;
        packed.append_number(static_cast<double>(binary_integer(oid, bytes)));
        return true;
      case TypeKind::DateTime:
      case TypeKind::Date: {
        if (oid != kDate && oid != kTimestamp) return false;
        const auto at = binary_datetime(oid, bytes);
        if (!at) return false;
        packed.append_datetime(type.kind == TypeKind::Date ? at->date() : *at);
        return true;
      }
    }
    return false;
  }

  const PGresult* result_;
  int row_;
  const ResultColumns& columns_;
};

// Which statements have their results sent in binary, which spares the server writing each
// value's text and the driver reading it. A statement runs with text results the first time;
// when it is a select and each column of its result has a type reads_binary() knows, it runs
// with binary results from then on. A table altered in between can give a column a type the
// driver cannot read in binary: that result is read again in text, which is why only selects,
// which may be run twice, are ever sent in binary.
class ResultFormats {
 public:
  enum class Format { Unknown, Text, Binary };

  Format of(const std::string& sql) const {
    const auto known = statements_.find(sql);
    return known == statements_.end() ? Format::Unknown : known->second;
  }

  // Told a statement's first result, in text.
  void learn(const std::string& sql, const PGresult* text_result) {
    if (statements_.size() >= kMostStatements) statements_.clear();
    statements_.emplace(sql, is_select(sql) && readable(text_result) ? Format::Binary : Format::Text);
  }

  void forget(const std::string& sql) { statements_[sql] = Format::Text; }

  static bool readable(const PGresult* result) {
    for (int c = 0; c < PQnfields(result); ++c)
      if (!reads_binary(PQftype(result, c))) return false;
    return true;
  }

 private:
  // A connection runs the statements of one session's windows, some hundred texts of a few
  // hundred bytes; a statement with its values written into its text adds one a value.
  static constexpr size_t kMostStatements = 500;

  static bool is_select(std::string_view sql) {
    const size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || sql.size() - start < 7) return false;
    for (size_t i = 0; i < 6; ++i)
      if ((sql[start + i] | 0x20) != "select"[i]) return false;
    const char next = sql[start + 6];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '*' || next == '(';
  }

  std::unordered_map<std::string, Format> statements_;
};

// Appends the text of a value not null as the server reads it, in a parameter or a COPY line.
void append_sent_text(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::Long: out += std::to_string(v.as_long()); return;
    case ValueKind::Number: out += format_number(v.as_number()); return;
    case ValueKind::DateTime: out += v.as_datetime().to_sql_text(); return;
    case ValueKind::Text: out += v.as_text(); return;
    case ValueKind::Null: return;
  }
}

std::string sent_text(const Value& v) {
  std::string text;
  append_sent_text(v, text);
  return text;
}

// Appends a value to a COPY line as a parameter would send it, null as \N, with the four
// characters COPY gives a meaning escaped. False for a text holding a NUL, which COPY cannot carry.
bool append_copy_value(const Value& v, std::string& line) {
  if (v.is_null()) {
    line += "\\N";
    return true;
  }
  if (v.kind() != ValueKind::Text) {
    append_sent_text(v, line);
    return true;
  }
  std::string_view text = v.as_text();
  static constexpr std::string_view kSpecial("\\\t\n\r\0", 5);
  for (size_t at; (at = text.find_first_of(kSpecial)) != std::string_view::npos; text.remove_prefix(at + 1)) {
    line.append(text.data(), at);
    switch (text[at]) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: return false;
    }
  }
  line += text;
  return true;
}

struct ResultGuard {
  PGresult* result;
  ~ResultGuard() { PQclear(result); }
};

// PostgreSQL through libpq: parameters go as text with their types (int8, float8, timestamp;
// texts and nulls untyped, so the server takes the column's type); results come in text, or in
// binary for the selects ResultFormats has learned to read so.
class PostgresDriver final : public Driver {
 public:
  explicit PostgresDriver(PGconn* conn) : conn_(conn) {}
  ~PostgresDriver() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::PostgreSQL; }

  Outcome run(const std::string& sql, const std::vector<Value>& params,
              const std::function<bool(const ResultRow&)>* on_row) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<unsigned> types(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      switch (v.kind()) {
        case ValueKind::Null: values[i] = nullptr; types[i] = 0; continue;
        case ValueKind::Long: types[i] = kInt8; break;
        case ValueKind::Number: types[i] = kFloat8; break;
        case ValueKind::Text: types[i] = 0; break;
        case ValueKind::DateTime: types[i] = kTimestamp; break;
      }
      texts[i] = sent_text(v);
      // Parameters go as C strings: a NUL would silently cut the text there, and the server
      // could compare or store what was never sent. PostgreSQL's texts cannot hold it anyway.
      if (texts[i].find('\0') != std::string::npos)
        return {false, 0, "parameter " + std::to_string(i + 1) + " holds a NUL character", -1};
      values[i] = texts[i].c_str();
    }
    const auto format = on_row ? formats_.of(sql) : ResultFormats::Format::Text;
    const bool binary = format == ResultFormats::Format::Binary;
    ResultGuard guard{params.empty() && !on_row
                          ? PQexec(conn_, sql.c_str())
                          : PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), types.data(),
                                         values.data(), nullptr, nullptr, binary ? 1 : 0)};
    const ExecStatusType status = PQresultStatus(guard.result);
    if (status == PGRES_TUPLES_OK) {
      if (!on_row) return {};
      if (format == ResultFormats::Format::Unknown) {
        formats_.learn(sql, guard.result);
      } else if (binary && !ResultFormats::readable(guard.result)) {
        formats_.forget(sql);
        return run(sql, params, on_row);
      }
      const ResultColumns columns(guard.result);
      const int rows = PQntuples(guard.result);
      for (int r = 0; r < rows; ++r) {
        if (!(*on_row)(PgRow(guard.result, r, columns))) break;
      }
      return {};
    }
    if (status == PGRES_COMMAND_OK) return {true, std::atol(PQcmdTuples(guard.result)), {}, 0};
    return error(guard.result);
  }

  bool copies() const override { return true; }

  // COPY in text form: a row a line, values separated by tabs (see append_copy_value). The lines
  // go as they are made, in chunks, so that the server reads the first while the rest are made.
  // A value COPY cannot carry ends the COPY unfinished: the server then writes none of the rows.
  Outcome copy_in(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Value>& values) override {
    std::string sql = "copy " + table + " (";
    for (size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + columns[c];
    sql += ") from stdin";
    ResultGuard started{PQexec(conn_, sql.c_str())};
    if (PQresultStatus(started.result) != PGRES_COPY_IN) return error(started.result);
    constexpr size_t kChunk = 64 * 1024;
    std::string data;
    data.reserve(kChunk + 4096);
    std::string refused;
    bool sent = true;
    for (size_t i = 0; sent && i < values.size(); ++i) {
      if (!append_copy_value(values[i], data)) {
        refused = "value " + std::to_string(i + 1) + " holds a NUL character";
        break;
      }
      const bool row_ends = (i + 1) % columns.size() == 0;
      data += row_ends ? '\n' : '\t';
      if (row_ends && data.size() >= kChunk) {
        sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
        data.clear();
      }
    }
    if (sent && refused.empty() && !data.empty())
      sent = PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
    PQputCopyEnd(conn_, !refused.empty() ? refused.c_str() : sent ? nullptr : "the rows could not be sent");
    Outcome outcome;
    {
      ResultGuard ended{PQgetResult(conn_)};
      outcome = PQresultStatus(ended.result) == PGRES_COMMAND_OK
                    ? Outcome{true, std::atol(PQcmdTuples(ended.result)), {}, 0}
                    : error(ended.result);
    }
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    if (!refused.empty()) return {false, 0, refused, -1};
    return outcome;
  }

  Outcome describe(const std::string& sql, std::vector<ResultColumn>& columns) override {
    ResultGuard prepared{PQprepare(conn_, "", sql.c_str(), 0, nullptr)};
    if (PQresultStatus(prepared.result) != PGRES_COMMAND_OK) return error(prepared.result);
    ResultGuard described{PQdescribePrepared(conn_, "")};
    if (PQresultStatus(described.result) != PGRES_COMMAND_OK) return error(described.result);
    columns.clear();
    for (int c = 0; c < PQnfields(described.result); ++c)
      columns.push_back({PQfname(described.result, c),
                         type_from_oid(PQftype(described.result, c), PQfmod(described.result, c))});
    return {};
  }

 private:
  Outcome error(const PGresult* result) const {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string text = primary ? primary : PQerrorMessage(conn_);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // SQLSTATE is five characters of 0-9A-Z: read it as a base-36 number for sqldbcode.
    const long code = state ? std::strtol(state, nullptr, 36) : -1;
    return {false, 0, text, code};
  }

  PGconn* conn_;
  ResultFormats formats_;
};

void ignore_notice(void*, const PGresult*) {}

}  // namespace

std::unique_ptr<Driver> open_postgres_driver(const std::string& url, std::string& error) {
  PGconn* conn = PQconnectdb(url.c_str());
  const auto fail = [&](std::string what) -> std::unique_ptr<Driver> {
    error = what + PQerrorMessage(conn);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    PQfinish(conn);
    return nullptr;
  };
  if (PQstatus(conn) != CONNECTION_OK) return fail("");
  PQsetNoticeReceiver(conn, ignore_notice, nullptr);
  // The driver sends and reads UTF-8, ISO dates and each double's exact digits, whatever the
  // server's or the URL's settings for the session: another client encoding would store the
  // texts converted from an encoding they are not in, and other dates or fewer digits would
  // read as texts or as other numbers.
  ResultGuard settings{PQexec(conn, "set client_encoding to 'UTF8'; set datestyle to 'ISO, YMD'; "
                                    "set extra_float_digits to 3")};
  if (PQresultStatus(settings.result) != PGRES_COMMAND_OK) return fail("the session's settings could not be made: ");
  return std::make_unique<PostgresDriver>(conn);
}

}  // namespace shenbao
