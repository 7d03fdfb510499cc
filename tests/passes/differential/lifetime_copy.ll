; Aggregate loads of a stack copy whose lifetime ends between the load and its
; use: the field read and the store must still see the copied bytes.
%struct.Big = type { [12 x i32] }
@.fmt = private unnamed_addr constant [10 x i8] c"%d %d %d\0A\00"
@src = global %struct.Big zeroinitializer
@dst = global %struct.Big zeroinitializer
declare i32 @printf(ptr, ...)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
define i32 @field(ptr %s) noinline {
  %tmp = alloca %struct.Big, align 4
  call void @llvm.lifetime.start.p0(ptr %tmp)
  call void @llvm.memcpy.p0.p0.i64(ptr %tmp, ptr %s, i64 48, i1 false)
  %v = load %struct.Big, ptr %tmp, align 4
  call void @llvm.lifetime.end.p0(ptr %tmp)
  %f = extractvalue %struct.Big %v, 0, 3
  ret i32 %f
}
define void @copy(ptr %s, ptr %d) noinline {
  %tmp = alloca %struct.Big, align 4
  call void @llvm.lifetime.start.p0(ptr %tmp)
  call void @llvm.memcpy.p0.p0.i64(ptr %tmp, ptr %s, i64 48, i1 false)
  %v = load %struct.Big, ptr %tmp, align 4
  call void @llvm.lifetime.end.p0(ptr %tmp)
  store %struct.Big %v, ptr %d, align 4
  ret void
}
define i32 @main() {
  store i32 7, ptr getelementptr inbounds (i8, ptr @src, i64 12)
  store i32 9, ptr getelementptr inbounds (i8, ptr @src, i64 20)
  %a = call i32 @field(ptr @src)
  call void @copy(ptr @src, ptr @dst)
  %b = load i32, ptr getelementptr inbounds (i8, ptr @dst, i64 12)
  %c = load i32, ptr getelementptr inbounds (i8, ptr @dst, i64 20)
  %r = call i32 (ptr, ...) @printf(ptr @.fmt, i32 %a, i32 %b, i32 %c)
  ret i32 0
}
