/*
 * Prints one fixed line to standard output and returns success.
 */
#include <stdio.h>

int main(void) {
  puts("Hello, world!");
  return 0;
}
