; The loop of two_checks.ll, marked as a front end marks a loop it wants
; vectorised even in float mode 2.
; for (i = 0; i < n; i++) {
;   if (x[i] < 0) abort(1, i);     // handler from zelto_abort_Ptr, never returns
;   if (y[i] < 0) abort(2, i);
;   out[i] = x[i] + y[i];
; }
@zelto_abort_Ptr = global ptr null, align 16

define dllexport void @checked(ptr %x, ptr %y, ptr %out, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %cont2 ]
  %c = icmp slt i64 %i, %n
  br i1 %c, label %body, label %done
body:
  %xp = getelementptr i32, ptr %x, i64 %i
  %xv = load i32, ptr %xp, align 4
  %ca = icmp slt i32 %xv, 0
  br i1 %ca, label %failA, label %cont1
failA:
  %h = load ptr, ptr @zelto_abort_Ptr, align 8
  call void %h(i64 1, i64 %i)
  unreachable
cont1:
  %yp = getelementptr i32, ptr %y, i64 %i
  %yv = load i32, ptr %yp, align 4
  %cb = icmp slt i32 %yv, 0
  br i1 %cb, label %failB, label %cont2
failB:
  %h2 = load ptr, ptr @zelto_abort_Ptr, align 8
  call void %h2(i64 2, i64 %i)
  unreachable
cont2:
  %s = add i32 %xv, %yv
  %op = getelementptr i32, ptr %out, i64 %i
  store i32 %s, ptr %op, align 4
  %i.next = add nuw nsw i64 %i, 1
  br label %loop, !llvm.loop !0
done:
  ret void
}

!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.vectorize.enable", i1 true}
