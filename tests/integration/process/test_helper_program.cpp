// Stand-in for a started program. Writes what it was started with to the file named by
// TARNOVEK_HELPER_RECORD (the id, the working directory, the argument count, then one argument
// per line), then stays alive until "<record>.stop" appears, it is killed, or a minute passes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* record = std::getenv("TARNOVEK_HELPER_RECORD");
  if (record == nullptr) return 2;
  {
    // Written under another name and renamed, so a reader never sees half a record.
    const std::string partial = std::string(record) + ".partial";
    std::ofstream out(partial);
    out << ::getpid() << '\n' << std::filesystem::current_path().string() << '\n' << argc << '\n';
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    out.close();
    std::filesystem::rename(partial, record);
  }
  const std::string stop = std::string(record) + ".stop";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
