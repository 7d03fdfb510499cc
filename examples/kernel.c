/* The example kernel, built through the interface as a front end would; the
 * example host and the end-to-end tests share it. */
#include "kernel.h"

/* Opens a declaration, adds params[i] under paramNames[i] for each i below count, and closes it,
   so both arrays must hold at least count entries; a count of zero declares a function with no
   parameters. */
ZeltoFunction *declareFunction(ZeltoModule *module, ZeltoType *result,
                               const char *name, ZeltoType *const *params,
                               const char *const *paramNames, int count) {
  ZeltoFunctionDeclBuilder *decl =
      zelto_BeginFunction(module, result, false, name);
  for (int i = 0; i < count; ++i)
    zelto_AddFunctionParameter(decl, params[i], paramNames[i], false,
                               ZELTO_EXTENSION_NONE, ZELTO_PASS_PLAIN);
  return zelto_EndFunction(decl);
}

/* The kernel, as C (its lines are the lines of "kernel.cs"):
 *   static int twice(int x) { return x + x; }
 *   int kernel(const int *data, int n) {
 *     int sum = 0;
 *     for (int i = 0; i < n; ++i) {
 *       int x = data[i];
 *       if (x < 0) x = -x;
 *       sum += twice(x);
 *     }
 *     return sum;
 *   } */
void buildKernel(ZeltoCustomContext *context, ZeltoModule *module) {
  /* Passing no debug record builds the same code as the described kernel, but with no debug file,
     subprogram or variable records. */
  buildDescribedKernel(context, module, NULL, "kernel");
}

/* The kernel's subprogram, named sourceName, with its two parameters, in
 * file. */
static ZeltoDISubprogram *describeKernel(ZeltoDebugModule *record,
                                         ZeltoDIFile *file,
                                         const char *sourceName) {
  ZeltoDIType *intType =
      zelto_GetDebugBuiltinType(record, ZELTO_DEBUG_TYPE_INT);
  ZeltoDebugFunctionBuilder *function = zelto_BeginDebugFunction(
      record, sourceName, sourceName, intType, file, -1);
  zelto_AddDebugFunctionParameter(
      function, zelto_NewDebugPointerType(record, intType), "data");
  zelto_AddDebugFunctionParameter(function, intType, "n");
  return zelto_EndDebugFunction(function, file, 2);
}

/* Builds twice first, so the kernel's call has a target, then builds the kernel's loop. A non-null
   record adds a file, a subprogram named sourceName, parameter and sum records, and a source line
   per block, following the listing's numbering. */
void buildDescribedKernel(ZeltoCustomContext *context, ZeltoModule *module,
                          ZeltoDebugModule *record, const char *sourceName) {
  ZeltoType *i32 = zelto_GetBuiltinType(context, ZELTO_TYPE_UINT32);
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoConstant *zero = zelto_ConstantInt(i32, 0);

  const char *xName[] = {"x"};
  ZeltoFunction *twice = declareFunction(module, i32, "twice", &i32, xName, 1);
  /* twice gets internal linkage, while the kernel below is exported, so only the kernel is meant
     to be reachable from outside the module. */
  zelto_SetFunctionLinkage(twice, ZELTO_LINKAGE_INTERNAL_FAST);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(twice, 0);
  ZeltoValue *x = zelto_LoadArgument(b, 0);
  zelto_Return(b, zelto_Add(b, x, x, true));
  zelto_EndFunctionBody(b);

  ZeltoType *params[] = {ptr, i32};
  const char *names[] = {"data", "n"};
  ZeltoFunction *kernel =
      declareFunction(module, i32, "kernel", params, names, 2);
  zelto_SetFunctionLinkage(kernel, ZELTO_LINKAGE_EXPORTED);
  /* With no record, scope stays null and the location calls change nothing. */
  ZeltoDIFile *file = record
                          ? zelto_CreateDebugFile(record, "kernel.cs", "/src",
                                                  NULL, ZELTO_CHECKSUM_NONE)
                          : NULL;
  ZeltoDISubprogram *scope =
      record ? describeKernel(record, file, sourceName) : NULL;
  /* The record pointer is widened to an integer for this argument, giving zero when there is no
     record, the same value twice's body uses. */
  b = zelto_BeginFunctionBody(kernel, (uint64_t)(uintptr_t)record);
  zelto_SetCurrentDebugLocation(b, scope, 2);
  if (record)
    zelto_MirrorParametersToStackSlot(b, scope, file, 2);
  /* The 3 is the line of "int sum = 0;", and the -1 is passed through as given. */
  ZeltoAllocaInst *sum = zelto_CreateLocalVariable(b, i32, "sum", 0);
  if (record)
    zelto_CreateDebugLocalVariable(
        record, sum, scope,
        zelto_GetDebugBuiltinType(record, ZELTO_DEBUG_TYPE_INT), "sum", file, 3,
        -1);
  ZeltoAllocaInst *i = zelto_CreateLocalVariable(b, i32, "i", 0);
  ZeltoAllocaInst *value = zelto_CreateLocalVariable(b, i32, "x", 0);
  /* Both counters are zeroed before the loop header is emitted, so the first comparison reads
     initialized slots. */
  zelto_StoreLocal(b, sum, zero);
  zelto_StoreLocal(b, i, zero);
  /* All labels are created before any is emitted, so branches can name blocks that come later in
     the body. */
  ZeltoBasicBlock *loop = zelto_CreateLabel(b, "loop");
  ZeltoBasicBlock *element = zelto_CreateLabel(b, "element");
  ZeltoBasicBlock *negate = zelto_CreateLabel(b, "negate");
  ZeltoBasicBlock *accumulate = zelto_CreateLabel(b, "accumulate");
  ZeltoBasicBlock *done = zelto_CreateLabel(b, "done");

  /* The loop header compares i with argument n, so an n of zero or less jumps straight to done and
     the kernel returns 0. */
  zelto_EmitLabel(b, loop);
  zelto_SetCurrentDebugLocation(b, scope, 4);
  ZeltoValue *index = zelto_LoadLocal(b, i);
  zelto_GotoIfElse(
      b, zelto_CompareLessThan(b, index, zelto_LoadArgument(b, 1), false),
      element, done);

  zelto_EmitLabel(b, element);
  zelto_SetCurrentDebugLocation(b, scope, 5);
  /* index was loaded in the loop header, and element is reached only from there, so it still holds
     this pass's i; the address is data plus index elements of i32. */
  ZeltoValue *address =
      zelto_GetElementAddress(b, i32, zelto_LoadArgument(b, 0), &index, 1);
  zelto_StoreLocal(b, value,
                   zelto_Load(b, i32, address, 4, false, false, false, false));
  zelto_GotoIfElse(
      b, zelto_CompareLessThan(b, zelto_LoadLocal(b, value), zero, false),
      negate, accumulate);

  /* negate ends with no goto, and accumulate is the next label emitted after it. */
  zelto_EmitLabel(b, negate);
  zelto_SetCurrentDebugLocation(b, scope, 6);
  zelto_StoreLocal(b, value, zelto_Neg(b, zelto_LoadLocal(b, value)));

  zelto_EmitLabel(b, accumulate);
  zelto_SetCurrentDebugLocation(b, scope, 7);
  /* Each element is doubled through twice; for data {1, -2} with n 2, the passes add 2 and then 4,
     so sum becomes 6. */
  ZeltoCallBuilder *call = zelto_BeginCall(b, twice, ZELTO_TAIL_NONE);
  zelto_AddCallArgument(b, call, zelto_LoadLocal(b, value));
  ZeltoValue *doubled = zelto_EndCall(b, call);
  zelto_StoreLocal(b, sum,
                   zelto_Add(b, zelto_LoadLocal(b, sum), doubled, true));
  zelto_SetCurrentDebugLocation(b, scope, 4);
  zelto_StoreLocal(
      b, i,
      zelto_Add(b, zelto_LoadLocal(b, i), zelto_ConstantInt(i32, 1), true));
  /* This is the back edge; the only way out of the loop is the header's branch to done. */
  zelto_Goto(b, loop);

  zelto_EmitLabel(b, done);
  zelto_SetCurrentDebugLocation(b, scope, 9);
  zelto_Return(b, zelto_LoadLocal(b, sum));
  zelto_EndFunctionBody(b);
}

/* add4 loads four floats from a and four from b, adds them lane by lane through an intrinsic
   looked up by name, and stores the result to out. */
void buildNeonAdd(ZeltoCustomContext *context, ZeltoModule *module) {
  ZeltoType *ptr = zelto_GetBuiltinType(context, ZELTO_TYPE_POINTER);
  ZeltoType *float4 =
      zelto_NewVectorType(zelto_GetBuiltinType(context, ZELTO_TYPE_FLOAT), 4);
  ZeltoType *params[] = {ptr, ptr, ptr};
  const char *names[] = {"a", "b", "out"};
  ZeltoFunction *add4 =
      declareFunction(module, zelto_GetBuiltinType(context, ZELTO_TYPE_VOID),
                      "add4", params, names, 3);
  zelto_SetFunctionLinkage(add4, ZELTO_LINKAGE_EXPORTED);
  ZeltoBodyBuilder *b = zelto_BeginFunctionBody(add4, 0);
  ZeltoValue *x = zelto_Load(b, float4, zelto_LoadArgument(b, 0), 4, false,
                             false, false, false);
  ZeltoValue *y = zelto_Load(b, float4, zelto_LoadArgument(b, 1), 4, false,
                             false, false, false);
  ZeltoValue *sum = zelto_Intrinsic_byname2(b, "zelto_armneon_vaddq_f32", x, y,
                                            -1, 0, 0, NULL);
  zelto_Store(b, zelto_LoadArgument(b, 2), sum, 4, false);
  /* The NULL value gives add4 its void return. */
  zelto_Return(b, NULL);
  zelto_EndFunctionBody(b);
}
