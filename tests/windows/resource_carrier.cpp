// A program that carries the launcher's resources (icons, manifest, version record), so that
// the tests can read them back from a real executable.
int main() {
  return 0;
}
