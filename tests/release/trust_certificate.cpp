// Makes the test prefix trust a self-made certificate: adds the PEM certificate named by the
// argument to the current user's root store, as a studio's certificate chains to a trusted
// root on a player's machine.
#include <windows.h>
// The crypto header needs the types of windows.h first.
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/wide_text_win.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_certificate.exe CERTIFICATE.pem\n", stderr);
    return 2;
  }
  auto read = tarnovek::platform::read_whole_file(tarnovek::platform::to_utf8(argv[1]));
  std::string pem = read ? *read : std::string();
  if (pem.empty()) {
    std::fputs("trust_certificate: cannot read the certificate\n", stderr);
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fputs("trust_certificate: not a PEM certificate\n", stderr);
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size)) {
    std::fprintf(stderr, "trust_certificate: cannot add it to the root store (error %lu)\n",
                 GetLastError());
    return 1;
  }
  return 0;
}
