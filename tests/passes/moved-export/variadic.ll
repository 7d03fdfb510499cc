; A variadic export whose subprogram carries its source name, as C++ gives it
; (sum(n, ...) returns n plus its seventh variadic argument, which x86-64
; passes on the stack), and an export that hands out its address.
define dllexport i32 @_Z3sumiz(i32 %n, ...) !dbg !10 {
  %ap = alloca { i32, i32, ptr, ptr }, align 16
  call void @llvm.va_start.p0(ptr %ap), !dbg !13
  %v1 = va_arg ptr %ap, i32, !dbg !13
  %v2 = va_arg ptr %ap, i32, !dbg !13
  %v3 = va_arg ptr %ap, i32, !dbg !13
  %v4 = va_arg ptr %ap, i32, !dbg !13
  %v5 = va_arg ptr %ap, i32, !dbg !13
  %v6 = va_arg ptr %ap, i32, !dbg !13
  %v7 = va_arg ptr %ap, i32, !dbg !13
  call void @llvm.va_end.p0(ptr %ap), !dbg !13
  %r = add i32 %n, %v7, !dbg !13
  ret i32 %r, !dbg !13
}
define dllexport ptr @getSum() !dbg !14 {
  ret ptr @_Z3sumiz, !dbg !15
}
declare void @llvm.va_start.p0(ptr)
declare void @llvm.va_end.p0(ptr)
!llvm.module.flags = !{!0, !1}
!llvm.dbg.cu = !{!2}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = !{i32 7, !"Dwarf Version", i32 4}
!2 = distinct !DICompileUnit(language: DW_LANG_C_plus_plus, file: !3, producer: "fe", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!3 = !DIFile(filename: "sum.cpp", directory: "/src")
!4 = !DISubroutineType(types: !{})
!10 = distinct !DISubprogram(name: "sum", linkageName: "_Z3sumiz", scope: !3, file: !3, line: 1, type: !4, scopeLine: 1, spFlags: DISPFlagDefinition, unit: !2)
!13 = !DILocation(line: 2, scope: !10)
!14 = distinct !DISubprogram(name: "getSum", linkageName: "getSum", scope: !3, file: !3, line: 5, type: !4, scopeLine: 5, spFlags: DISPFlagDefinition, unit: !2)
!15 = !DILocation(line: 6, scope: !14)
