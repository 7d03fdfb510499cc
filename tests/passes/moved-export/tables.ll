; Exports whose addresses the module takes as a front end takes them: in a
; constant table, in a comparison, as a call argument and through an alias;
; and an export the module calls directly.
@table = dllexport constant [2 x ptr] [ptr @Foo, ptr @Bar]
@FooAlias = dllexport alias i32 (i32), ptr @Foo

define dllexport i32 @Foo(i32 %x) !dbg !10 {
  %r = mul i32 %x, 3, !dbg !20
  ret i32 %r, !dbg !20
}
define dllexport i32 @Bar(i32 %x) !dbg !11 {
  %r = add i32 %x, 1, !dbg !21
  ret i32 %r, !dbg !21
}
define dllexport i32 @isFoo(ptr %p) !dbg !12 {
  %c = icmp eq ptr %p, @Foo, !dbg !22
  %r = zext i1 %c to i32, !dbg !22
  ret i32 %r, !dbg !22
}
define internal ptr @identity(ptr %p) noinline {
  ret ptr %p
}
define dllexport ptr @passFoo() !dbg !13 {
  %r = call ptr @identity(ptr @Foo), !dbg !23
  ret ptr %r, !dbg !23
}
define dllexport ptr @getFooAlias() !dbg !14 {
  ret ptr @FooAlias, !dbg !24
}
define dllexport i32 @callFoo(i32 %x) !dbg !15 {
  %r = call i32 @Foo(i32 %x), !dbg !25
  ret i32 %r, !dbg !25
}

!llvm.module.flags = !{!0, !1}
!llvm.dbg.cu = !{!2}
!0 = !{i32 2, !"Debug Info Version", i32 3}
!1 = !{i32 7, !"Dwarf Version", i32 4}
!2 = distinct !DICompileUnit(language: DW_LANG_C, file: !3, producer: "fe", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!3 = !DIFile(filename: "t.cs", directory: "/src")
!4 = !DISubroutineType(types: !5)
!5 = !{null}
!10 = distinct !DISubprogram(name: "Program::Foo", linkageName: "Foo", scope: !3, file: !3, line: 1, type: !4, scopeLine: 1, spFlags: DISPFlagDefinition, unit: !2)
!11 = distinct !DISubprogram(name: "Program::Bar", linkageName: "Bar", scope: !3, file: !3, line: 5, type: !4, scopeLine: 5, spFlags: DISPFlagDefinition, unit: !2)
!12 = distinct !DISubprogram(name: "Program::IsFoo", linkageName: "isFoo", scope: !3, file: !3, line: 9, type: !4, scopeLine: 9, spFlags: DISPFlagDefinition, unit: !2)
!13 = distinct !DISubprogram(name: "Program::PassFoo", linkageName: "passFoo", scope: !3, file: !3, line: 13, type: !4, scopeLine: 13, spFlags: DISPFlagDefinition, unit: !2)
!14 = distinct !DISubprogram(name: "Program::GetFooAlias", linkageName: "getFooAlias", scope: !3, file: !3, line: 17, type: !4, scopeLine: 17, spFlags: DISPFlagDefinition, unit: !2)
!15 = distinct !DISubprogram(name: "Program::CallFoo", linkageName: "callFoo", scope: !3, file: !3, line: 21, type: !4, scopeLine: 21, spFlags: DISPFlagDefinition, unit: !2)
!20 = !DILocation(line: 2, scope: !10)
!21 = !DILocation(line: 6, scope: !11)
!22 = !DILocation(line: 10, scope: !12)
!23 = !DILocation(line: 14, scope: !13)
!24 = !DILocation(line: 18, scope: !14)
!25 = !DILocation(line: 22, scope: !15)
