// A cycle with two entries (the goto into its middle), allocating a node on
// every trip round it: each node must get a slot of its own.
#include <stdio.h>
struct node { struct node *next; int v; };
int main(int argc, char **argv) {
  struct node *head = 0; int i = 0; (void)argv;
  if (argc > 5) goto inside;
top:
  { struct node *n = __builtin_alloca(sizeof(struct node)); n->v = i; n->next = head; head = n; }
inside:
  i++;
  if (i < 5) goto top;
  int s = 0, c = 0;
  for (struct node *p = head; p && c < 20; p = p->next, c++) s = s * 10 + p->v;
  printf("%d %d\n", s, c);
  return 0;
}
