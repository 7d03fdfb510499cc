/*
 * Checks that pointers to Foo and Bar compare equal here however they were obtained (from a table,
 * a predicate, a returned pointer or an alias), then calls through them.
 */
#include <stdio.h>
typedef int (*Fn)(int);
extern const Fn table[2];
int Foo(int);
int Bar(int);
int isFoo(Fn);
Fn passFoo(void);
Fn getFooAlias(void);
int callFoo(int);
int main(void) {
  /* C: pointers to the same function compare equal, wherever taken */
  printf("table: %s %s\n", table[0] == Foo ? "Foo" : "other",
         table[1] == Bar ? "Bar" : "other");
  printf("isFoo(Foo)=%d isFoo(Bar)=%d\n", isFoo(Foo), isFoo(Bar));
  printf("passFoo: %s, alias: %s\n", passFoo() == Foo ? "Foo" : "other",
         getFooAlias() == Foo ? "Foo" : "other");
  printf("calls: %d %d %d\n", callFoo(5), table[0](5), table[1](5));
  return 0;
}
