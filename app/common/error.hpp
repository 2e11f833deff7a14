#pragma once
// Root of every error this system raises. Each kind has a stable kind_name()
// so logs and the client can name it without typeid.
#include <stdexcept>
#include <string>

namespace quilvane {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual const char* kind_name() const noexcept { return "Error"; }
};

// A refused input; what() is the one English sentence shown to the caller.
class InvalidValue : public Error {
  public:
    using Error::Error;
    const char* kind_name() const noexcept override { return "InvalidValue"; }
};

// The generic "no such record" error of repositories that name no kind of their own.
class NotFound : public Error {
  public:
    using Error::Error;
    const char* kind_name() const noexcept override { return "NotFound"; }
};

// Declares an error kind derived from Base with a fixed kind_name().
#define QUILVANE_ERROR_KIND(Name, Base)                                   \
    class Name : public Base {                                            \
      public:                                                             \
        using Base::Base;                                                 \
        const char* kind_name() const noexcept override { return #Name; } \
    }

}  // namespace quilvane
