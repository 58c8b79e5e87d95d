#include "app/startup.h"

int main() { return qv::run(); }
