// kelvora-desktop: the Kelvora voice notes app.
#include "startup.h"

int main() { kelvora::run_app(); }
