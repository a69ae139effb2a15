/*
 * Builds the payloads that an AppError carries and turns them into text in two forms. The
 * factories fill a DbError or IoError, and AppError later selects the output by which alternative
 * its variant holds. message() joins a fixed prefix to the payload's plain text, while debug()
 * wraps the payload's structured form in the kind's name. The debug forms send free text through
 * debug_quote, so control characters in it cannot break the line.
 */
#include "app/app_error.h"

#include <cstdio>
#include <cstring>

namespace sealbook {

DbError DbError::sqlite(int extended_code, std::string message) {
  DbError e;
  e.kind = Kind::Sqlite;
  // SQLite keeps the primary result code in the low byte of an extended one: 2067 & 0xff gives 19,
  // the constraint failure, while 2067 itself says which constraint.
  e.code = extended_code & 0xff;
  e.extended_code = extended_code;
  e.message = std::move(message);
  return e;
}

DbError DbError::query_not_read_only() {
  DbError e;
  e.kind = Kind::InvalidQuery;
  e.message = "Query is not read-only";
  return e;
}

DbError DbError::invalid_path(std::string_view path) {
  DbError e;
  e.kind = Kind::InvalidPath;
  e.message = "Invalid path: " + std::string(path);
  return e;
}

DbError DbError::other(std::string message) {
  DbError e;
  e.kind = Kind::Other;
  e.message = std::move(message);
  return e;
}

std::string DbError::display() const { return message; }

std::string DbError::debug() const {
  switch (kind) {
    case Kind::Sqlite:
      return "SqliteFailure(Error { code: " + std::to_string(code) +
             ", extended_code: " + std::to_string(extended_code) + " }, Some(" +
             debug_quote(message) + "))";
    case Kind::InvalidQuery:
      // The message is left out here, so a store_unavailable() error prints as
      // Database(InvalidQuery), although message() still shows its text.
      return "InvalidQuery";
    case Kind::InvalidPath:
      return "InvalidPath(" + debug_quote(message) + ")";
    case Kind::Other:
      break;
  }
  return "Other(" + debug_quote(message) + ")";
}

IoError IoError::from_errno(int errno_value) {
  IoError e;
  e.errno_value = errno_value;
  e.message = std::strerror(errno_value);
  return e;
}

IoError IoError::with_message(std::string message) {
  IoError e;
  e.message = std::move(message);
  return e;
}

std::string IoError::debug() const {
  // Zero means that no errno is behind the error, which is how with_message leaves the field.
  if (errno_value != 0) {
    return "Os { code: " + std::to_string(errno_value) + ", message: " + debug_quote(message) + " }";
  }
  return "Custom { error: " + debug_quote(message) + " }";
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PdfExtraction: return "PdfExtraction";
    case ErrorKind::PdfValidation: return "PdfValidation";
    case ErrorKind::PdfParsing: return "PdfParsing";
    case ErrorKind::Database: return "Database";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Duplicate: return "Duplicate";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::Auth: return "Auth";
    case ErrorKind::Http: return "Http";
  }
  // Reached only when the value matches no enumerator, for example after a cast from an integer.
  return "Unknown";
}

namespace {
std::string_view prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PdfExtraction: return "PDF extraction failed: ";
    case ErrorKind::PdfValidation: return "PDF validation failed: ";
    case ErrorKind::PdfParsing: return "PDF parsing failed: ";
    case ErrorKind::Database: return "Database error: ";
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Duplicate: return "Duplicate record: ";
    case ErrorKind::NotFound: return "Record not found: ";
    case ErrorKind::Auth: return "Authentication error: ";
    case ErrorKind::Http: return "HTTP request failed: ";
  }
  return "";
}
}  // namespace

std::string AppError::payload_text() const {
  if (const auto* db = std::get_if<DbError>(&payload_)) return db->display();
  if (const auto* io = std::get_if<IoError>(&payload_)) return io->display();
  // The variant has three alternatives, so once the two error structs are ruled out the string is
  // what remains.
  return std::get<std::string>(payload_);
}

std::string AppError::message() const {
  std::string out(prefix_of(kind_));
  out += payload_text();
  return out;
}

std::string AppError::debug() const {
  std::string out(error_kind_name(kind_));
  out += '(';
  if (const auto* db = std::get_if<DbError>(&payload_)) {
    out += db->debug();
  } else if (const auto* io = std::get_if<IoError>(&payload_)) {
    out += io->debug();
  } else {
    out += debug_quote(std::get<std::string>(payload_));
  }
  out += ')';
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Unsigned, because a signed char would make bytes from 0x80 up negative and so below 0x20; as
  // it is, UTF-8 sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sealbook
