# Writes a C++ source that holds the PEM bundle INPUT as one raw string literal (OUTPUT).
# Run at build time, so a changed bundle rebuilds the program with the new roots.
file(READ "${INPUT}" pem)
if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
if(pem MATCHES "\\)tarnovek_roots\"")
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time. Do not edit.\n"
  "#include \"net/root_certificates.h\"\n\n"
  "namespace tarnovek::net {\n\n"
  "std::string_view built_in_root_certificates() {\n"
  "  static constexpr std::string_view kRoots = R\"tarnovek_roots(${pem})tarnovek_roots\";\n"
  "  return kRoots;\n"
  "}\n\n"
  "}  // namespace tarnovek::net\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
