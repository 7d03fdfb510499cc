/*
 * Emits a counted loop: an index local starts at 0, test branches to step while it is below n, and
 * step runs the callback, then adds lanes.
 */
#include "LoopBuilder.h"

void buildLoop(ZeltoBodyBuilder *b, ZeltoValue *n, uint32_t lanes,
               void (*body)(ZeltoBodyBuilder *, ZeltoValue *, void *),
               void *data, ZeltoType *i64) {
  ZeltoAllocaInst *index = zelto_CreateLocalVariable(b, i64, "i", 0);
  zelto_StoreLocal(b, index, zelto_ConstantInt(i64, 0));
  ZeltoBasicBlock *test = zelto_CreateLabel(b, "test");
  ZeltoBasicBlock *step = zelto_CreateLabel(b, "step");
  ZeltoBasicBlock *done = zelto_CreateLabel(b, "done");
  zelto_Goto(b, test);
  zelto_EmitLabel(b, test);
  ZeltoValue *i = zelto_LoadLocal(b, index);
  zelto_GotoIfElse(b, zelto_CompareLessThan(b, i, n, false), step, done);
  zelto_EmitLabel(b, step);
  /* For n = 4096 and lanes 4, the body runs 1024 times, with i at 0, 4, and so on up to 4092. */
  body(b, i, data);
  zelto_StoreLocal(b, index,
                   zelto_Add(b, i, zelto_ConstantInt(i64, lanes), true));
  zelto_Goto(b, test);
  zelto_EmitLabel(b, done);
}
