// An empty program that links one engine layer whole (see CMakeLists.txt):
// it builds only when the layer's every object finds what it calls in the
// layers under it.
int main() {
  return 0;
}
