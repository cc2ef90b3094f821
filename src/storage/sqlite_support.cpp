/*
 * Turns SQLite calls into Result values whose error texts start with a class such as
 * sqlite_locked, and adds UTF-8 helpers for trimming, counting and lowering text. A query goes
 * through prepare, bind and step in that order, and columns are read between steps; run_statement
 * and query_integer wrap this sequence. Failures from prepare, step and exec_batch have their I/O
 * errors checked against free disk space and are then passed to report_damage. The free-space
 * probe is shared by the whole process and can be replaced. The text helpers need no database and
 * carry on past malformed UTF-8.
 */
#include "storage/sqlite_support.hpp"

#include <locale.h>
#include <sys/statvfs.h>
#include <wctype.h>

#include <atomic>
#include <optional>
#include <string>

#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

// Extended codes keep the primary code in their low byte, so the mask folds them together: 778
// (0x30A, a failed write) becomes 10, SQLITE_IOERR. Each result starts with "sqlite_", which
// keep_unimported_legacy_records relies on to recognise database failures.
std::string sqlite_error_class(int result_code) {
  switch (result_code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      return "sqlite_permission";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "sqlite_locked";
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
      return "sqlite_io_error";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "sqlite_corrupt";
    case SQLITE_FULL:
      return "sqlite_disk_full";
    case SQLITE_CONSTRAINT:
      return "sqlite_constraint";
    default:
      return "sqlite_error";
  }
}

// Joins class, phrase and description, for example "sqlite_locked: 读取运行时外壳状态失败：database is
// locked". The class must stay in front because callers test the start of the text.
std::string sqlite_error_message(std::string_view phrase, int result_code, std::string_view description) {
  std::string text = sqlite_error_class(result_code);
  text += ": ";
  text += phrase;
  text += "失败：";
  text += description;
  return text;
}

// For callers that have a result code but no connection. The code is classified as given, without
// the free-space check.
std::string sqlite_error_text(std::string_view phrase, int result_code, std::string_view description) {
  return sqlite_error_message(phrase, result_code, description);
}

namespace {

// Below this much room a database write cannot be expected to succeed: a
// failed write may have released the few pages it had taken.
constexpr uint64_t kNearlyFullBytes = 1u << 20;

// Multiplies the blocks open to unprivileged processes by the fragment size: 200 blocks of 4096
// bytes give 819200, which is under the limit of 1048576. Both factors are widened first so the
// product is computed in 64 bits.
std::optional<uint64_t> statvfs_free_bytes(const char* path) {
  struct statvfs st {};
  if (::statvfs(path, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// Atomic so that one thread may replace the probe while another classifies a failure. It starts
// with the statvfs version and is never null, so it can be called unchecked.
std::atomic<FreeSpaceProbe> g_free_space_probe{&statvfs_free_bytes};

}  // namespace

// Passing null restores the statvfs probe.
void set_free_space_probe(FreeSpaceProbe probe) {
  g_free_space_probe.store(probe != nullptr ? probe : &statvfs_free_bytes);
}

int classify_failure(sqlite3* db, int result_code) {
  // A full file system shows up as an I/O error whenever SQLite grows a file
  // other than by a plain write (the -shm map, fallocate, a sync).
  if ((result_code & 0xff) != SQLITE_IOERR || db == nullptr) return result_code;
  // In-memory and temporary databases have no file name, so there is no file system to ask and the
  // code stays as it is.
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || file[0] == '\0') return result_code;
  const auto free_bytes = g_free_space_probe.load()(file);
  // An I/O error with 500000 bytes free is reported as disk full; with exactly 1048576 bytes free
  // it stays an I/O error. If the probe has no answer, the original code is kept too.
  return free_bytes && *free_bytes < kNearlyFullBytes ? SQLITE_FULL : result_code;
}

std::string sqlite_error_text(std::string_view phrase, sqlite3* db) {
  // Code and message are read from the connection right after the failure, because a later SQLite
  // call on it may replace them.
  const int code = sqlite3_extended_errcode(db);
  const char* message = sqlite3_errmsg(db);
  return sqlite_error_message(phrase, classify_failure(db, code), message ? message : sqlite3_errstr(code));
}

namespace {

// Every failure a statement meets passes here: damage found at any time
// refuses the file, as the start-up check would.
std::string failure_of(std::string_view phrase, sqlite3* db) {
  std::string text = sqlite_error_text(phrase, db);
  // Gets the raw extended code, not the one adjusted for free space, together with the same text
  // the caller receives.
  report_damage(db, sqlite3_extended_errcode(db), text);
  return text;
}

}  // namespace

// Finalizes the statement held so far, then takes over the other one. Clearing the source pointer
// leaves a single owner, so no statement is finalized twice; the self-check keeps an object from
// destroying its own statement.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql, std::string_view phrase) {
  Statement statement;
  statement.db_ = db;
  // The length is passed explicitly, so the SQL view need not end in a zero byte. No tail pointer
  // is requested: only the first statement in the text is compiled.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement.stmt_, nullptr);
  if (rc != SQLITE_OK) return fail(failure_of(phrase, db));
  if (statement.stmt_ == nullptr) {
    // Only white space or a comment: nothing to run, which no caller expects.
    return fail(sqlite_error_message(phrase, SQLITE_MISUSE, "empty statement"));
  }
  return statement;
}

Result<bool> Statement::bind(const std::vector<SqlParam>& params, std::string_view phrase) {
  // SQLite treats unbound parameters as NULL without complaint, so a wrong count is refused here.
  // The count is the highest parameter number: SQL that uses ?1 twice expects one value.
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (expected != static_cast<int>(params.size())) {
    return fail(sqlite_error_message(phrase, SQLITE_ERROR,
                                     "statement expects " + std::to_string(expected) + " parameters but " +
                                         std::to_string(params.size()) + " were given"));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    const int index = static_cast<int>(i) + 1;
    int rc;
    if (const auto* text = std::get_if<std::string_view>(&params[i])) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
      // statement is stepped.
      rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(stmt_, index, std::get<int64_t>(params[i]));
    }
    if (rc != SQLITE_OK) return fail(sqlite_error_message(phrase, rc, sqlite3_errmsg(db_)));
  }
  return true;
}

// True means a row is ready to read, false means the statement has finished. Any other code,
// including busy, is an error.
Result<bool> Statement::step(std::string_view phrase) {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(failure_of(phrase, db_));
}

std::string_view Statement::text(int column) const {
  // The text is fetched before its length because fetching may convert the value to UTF-8, and the
  // byte count must describe the converted form. SQL NULL gives an empty view. The view lasts
  // until the next step or the end of the statement.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return {data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

// Runs several statements in one go and stops at the first failure. Statements before it keep
// their effect unless the SQL itself opened a transaction.
Result<bool> exec_batch(sqlite3* db, const char* sql, std::string_view phrase) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  // The message is copied before it is freed. When SQLite supplied none, the static text for the
  // code is used and freeing the null pointer does nothing.
  std::string description = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  const int code = sqlite3_extended_errcode(db);
  std::string text = sqlite_error_message(phrase, classify_failure(db, code), description);
  report_damage(db, code, text);
  return fail(text);
}

Result<bool> run_statement(sqlite3* db, std::string_view sql, const std::vector<SqlParam>& params,
                           std::string_view phrase) {
  auto statement = Statement::prepare(db, sql, phrase);
  if (!statement) return fail(statement.error());
  if (auto bound = statement.value().bind(params, phrase); !bound) return bound;
  // Steps to the end and drops any rows, so a statement that returns rows still runs to
  // completion.
  while (true) {
    auto row = statement.value().step(phrase);
    if (!row) return row;
    if (!row.value()) return true;
  }
}

Result<int64_t> query_integer(sqlite3* db, std::string_view sql, const std::vector<SqlParam>& params,
                              std::string_view phrase) {
  auto statement = Statement::prepare(db, sql, phrase);
  if (!statement) return fail(statement.error());
  if (auto bound = statement.value().bind(params, phrase); !bound) return fail(bound.error());
  auto row = statement.value().step(phrase);
  if (!row) return fail(row.error());
  // No row is an error, not zero, so callers can tell an empty result from a stored 0. Rows after
  // the first are not read.
  if (!row.value()) return fail(sqlite_error_message(phrase, SQLITE_ERROR, "query returned no rows"));
  return statement.value().integer(0);
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns false (and leaves `i`) on a malformed one.
bool decode_utf8(std::string_view text, size_t& i, char32_t& out) {
  // Requires i to be inside the text. The high bits of the lead byte give the sequence length, and
  // its remaining bits start the value.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  char32_t value;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a sequence.
    return false;
  }
  // Checked before the loop so that a sequence cut off at the end of the text is not read past it.
  if (i + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits. For E3 80 80 the value goes from 0x3 to 0xC0 to
    // 0x3000, the ideographic space.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  out = value;
  i += length;
  return true;
}

// Appends the shortest form for the value. U+00E9 takes two bytes: 0xC0 | 3 gives C3 and 0x80 |
// 0x29 gives A9.
void encode_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A fixed list, so trimming does not depend on the locale. The zero-width space U+200B is not in
// it and is therefore kept.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Created once, on first use, and kept for the life of the process. Null if the system has no
// C.UTF-8 locale, in which case lower_unicode changes ASCII letters only. The global locale is
// left alone.
locale_t utf8_locale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made;
  }();
  return locale;
}

}  // namespace

// Returns a view into the input, so the input must outlive the result. Malformed bytes count as
// content and stop the trimming on that side.
std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    char32_t c;
    if (!decode_utf8(text, next, c) || !is_unicode_space(c)) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The sequence must end exactly at end. In "a", space, 0x80, the step back lands on the space,
    // which decodes to one byte and stops short of the stray 0x80, so nothing is cut.
    size_t probe = start;
    char32_t c;
    if (!decode_utf8(text, probe, c) || probe != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Counts the bytes that are not continuation bytes, without decoding: C3 A9 counts as 1. Stray
// continuation bytes add nothing.
size_t count_code_points(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t locale = utf8_locale();
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    const size_t start = i;
    if (!decode_utf8(text, i, c)) {
      // A byte that does not decode is copied as it is and the loop moves on by one, so malformed
      // input is preserved and cannot stall the loop.
      out += text[start];
      i = start + 1;
      continue;
    }
    char32_t lowered = c;
    // ASCII is lowered by arithmetic ('A' 65 becomes 97), so it works without a locale. Other
    // characters map one to one through towlower_l, and their encoded length may change, hence the
    // separate output string.
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') lowered = c + ('a' - 'A');
    } else if (locale != static_cast<locale_t>(0)) {
      lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    }
    encode_utf8(lowered, out);
  }
  return out;
}

}  // namespace qavo::storage
