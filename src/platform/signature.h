// The signature test applied before the launcher starts a downloaded program.
#pragma once

#include <string>

#include "platform/file_io.h"
#include "platform/result.h"

namespace tarnovek::platform {

// Windows: WinVerifyTrust (generic verify action) and the signer's name compared with
// `expected_publisher` (the signer name). POSIX: executables carry no embedded signature, so
// a detached minisign signature "<file>.minisig" beside the file is checked against
// `expected_publisher` (minisign public keys, base64, one to three separated by blanks: the
// signature's key id picks one). Failure: a short reason saying the signature test failed and
// why.
Status verify_publisher_signature(const std::string& file, const std::string& expected_publisher);

// The same test on a program file held open (InputFile::open_program at `path`): the bytes
// checked are read through `program`, so they are the bytes that start_detached with the same
// object starts. Windows passes the handle to the verification; POSIX reads through the
// descriptor and takes only the detached signature from "<path>.minisig".
Status verify_publisher_signature(const std::string& path, const InputFile& program,
                                  const std::string& expected_publisher);

}  // namespace tarnovek::platform
