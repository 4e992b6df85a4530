// The file and directory names the directory cache takes apart and puts together, bounded by the
// compiler's 260-byte name buffers: a routine that cannot fit its answer says so (false), and the
// caller hands the question to the compiler instead. Delimiters are "\" and "/". Free of the
// operating system.
#pragma once

#include <cstddef>
#include <string>

// The compiler's name buffers hold 260 bytes with the terminating zero.
inline constexpr std::size_t kDccNameBuffer = 260;

// A drive ("C:...") or a name from the root ("\...", also "\\server\...").
bool IsAbsoluteFileName(const char* Name);
// No directory at all (no "\" or "/"): only such names may be answered by a bare-name index.
bool IsBareFileName(const char* Name);
// Two "%" or more: an environment reference the IDE did not expand ("%A%\x"); "100%\x" is a path.
bool HasEnvironmentReference(const char* Path);
bool EndsWithDelimiter(const std::string& Path);

// Name split after its last delimiter: DirPart keeps the delimiter ("" when there is none), FilePart
// points into Name. False when Name does not fit the compiler's buffer.
bool SplitFileName(const char* Name, std::string& DirPart, const char*& FilePart);

// Dir + Name with one delimiter between them when Dir is not empty and lacks one; false when the
// result would not fit the compiler's buffer.
bool JoinFileName(const std::string& Dir, const char* Name, std::string& Path);

// Path with its trailing delimiter removed when present, added when absent; false for an empty
// Path or when the result would exceed 259 bytes.
bool ToggleTrailingDelimiter(const std::string& Path, std::string& Toggled);
