// Seekable byte streams: the base class, a growable memory stream, a read-only view over
// bytes somebody else owns, and a file stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tolvo {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many arrived (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many were taken.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size);

  // Exact transfers: all bytes or EReadError "Stream read error" / EWriteError
  // "Stream write error".
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  void WriteBuffer(std::span<const std::uint8_t> bytes) {
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Writes the pieces one after the other, as exactly as WriteBuffer. Streams that can hand
  // several pieces to the system in one call (a file) do, so the pieces need not be
  // gathered in a block first.
  virtual void WritePieces(std::span<const std::span<const std::uint8_t>> pieces);

  // Copies count bytes from source (all of it from position 0 when count is 0).
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a growable block of memory it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t size) override;

  void Clear();
  const std::uint8_t* Memory() const { return FData.data(); }
  std::uint8_t* Memory() { return FData.data(); }
  const std::vector<std::uint8_t>& Bytes() const { return FData; }
  std::vector<std::uint8_t> TakeBytes();
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

// A read-only stream over bytes owned elsewhere; they must outlive the stream.
class TBytesStream : public TStream {
 public:
  explicit TBytesStream(std::span<const std::uint8_t> bytes) : FData(bytes) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

  std::span<const std::uint8_t> Data() const { return FData; }

 private:
  std::span<const std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

enum class TFileMode : std::uint8_t { fmOpenRead, fmCreate, fmOpenReadWrite };

// A file on disk. Opening failures raise EFOpenError ("Cannot open file \"%s\". %s") and
// EFCreateError ("Cannot create file \"%s\". %s"), with the system's reason; a folder
// opened for reading is refused the same way ("Is a directory"). A named pipe opened for
// reading waits a few seconds for a program to write into it, then is refused ("nothing
// writes to this pipe"), rather than waiting for ever.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Flushes and closes; reports a failed flush as EWriteError. The destructor closes quietly.
  void Close();
  const std::string& FileName() const { return FFileName; }
  // The system's descriptor of the open file; -1 once closed.
  int Descriptor() const;
  // Whether the file can seek; a pipe or a terminal is read once, in order, to its end.
  bool Seekable() const { return FSeekable; }

 private:
  std::FILE* FFile = nullptr;
  bool FSeekable = true;
  std::string FFileName;
};

}  // namespace tolvo
