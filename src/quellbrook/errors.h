#pragma once
// The program's error kinds. Every failure the program reports is one of these,
// carrying a message; "Kind: message" is the one text form written into files.

#include <stdexcept>
#include <string>

namespace quellbrook {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // The kind's name, e.g. "InvalidValueError".
  virtual const char* kind() const noexcept = 0;
  const std::string message() const { return what(); }
};

#define QUELLBROOK_ERROR_KIND(Name, Base)                                  \
  class Name : public Base {                                               \
   public:                                                                 \
    explicit Name(const std::string& message = {}) : Base(message) {}      \
    const char* kind() const noexcept override { return #Name; }           \
  };

QUELLBROOK_ERROR_KIND(InvalidValueError, Error)
QUELLBROOK_ERROR_KIND(DataFileError, InvalidValueError)
QUELLBROOK_ERROR_KIND(MissingEntryError, Error)
QUELLBROOK_ERROR_KIND(WrongTypeError, Error)
QUELLBROOK_ERROR_KIND(FileSystemError, Error)
QUELLBROOK_ERROR_KIND(AlreadyExistsError, FileSystemError)
QUELLBROOK_ERROR_KIND(NotFoundError, FileSystemError)
QUELLBROOK_ERROR_KIND(ConfigurationError, Error)
QUELLBROOK_ERROR_KIND(CheckFailedError, Error)

#undef QUELLBROOK_ERROR_KIND

// "Kind: message"; an error without a message gives "Kind: ".
std::string error_text(const Error& error);

}  // namespace quellbrook
