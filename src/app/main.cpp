#include "app/run.h"

int main() { return qv::run(); }
