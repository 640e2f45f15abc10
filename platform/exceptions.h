// The exception classes of the platform layer. The codec and the application raise and
// catch these; their messages are the texts a user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvo {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The silent abort: ends an operation (a progress handler may raise it to cancel) without an
// error reaching the user; whoever catches it shows nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// A picture that is not what its class can read or show.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// Every error of the GIF codec.
class GIFException : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

// An operation a graphic cannot do in its current state ("Scan line index out of range").
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// Assign between classes that cannot take each other: "Cannot assign a %s to a %s".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// A graphics resource could not be had ("Out of system resources").
class EOutOfResources : public EOutOfMemory {
 public:
  using EOutOfMemory::EOutOfMemory;
};

// A list index outside the list: "List index out of bounds (%d)".
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Stream and file errors.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

}  // namespace tolvo
