; for (i = 0; i < n; i++) {
;   out[3 * i] = x[i];              // a store before the checks
;   if (x[i] < 0) abort(1, i);      // handler from zelto_abort_Ptr, never returns
;   out[3 * i + 1] = y[i];          // a store between them
;   if (y[i] < 0) abort(2, i);
;   out[3 * i + 2] = x[i] + y[i];   // a store after them
; }
@zelto_abort_Ptr = global ptr null, align 16

define void @checked(ptr %x, ptr %y, ptr %out, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %cont2 ]
  %c = icmp slt i64 %i, %n
  br i1 %c, label %body, label %done
body:
  %xp = getelementptr i32, ptr %x, i64 %i
  %xv = load i32, ptr %xp, align 4
  %k = mul nuw nsw i64 %i, 3
  %op0 = getelementptr i32, ptr %out, i64 %k
  store i32 %xv, ptr %op0, align 4
  %ca = icmp slt i32 %xv, 0
  br i1 %ca, label %failA, label %cont1
failA:
  %h = load ptr, ptr @zelto_abort_Ptr, align 8
  call void %h(i64 1, i64 %i)
  unreachable
cont1:
  %yp = getelementptr i32, ptr %y, i64 %i
  %yv = load i32, ptr %yp, align 4
  %op1 = getelementptr i32, ptr %op0, i64 1
  store i32 %yv, ptr %op1, align 4
  %cb = icmp slt i32 %yv, 0
  br i1 %cb, label %failB, label %cont2
failB:
  %h2 = load ptr, ptr @zelto_abort_Ptr, align 8
  call void %h2(i64 2, i64 %i)
  unreachable
cont2:
  %s = add i32 %xv, %yv
  %op2 = getelementptr i32, ptr %op0, i64 2
  store i32 %s, ptr %op2, align 4
  %i.next = add nuw nsw i64 %i, 1
  br label %loop
done:
  ret void
}
