/* int32_t kel_call_zero_words(void* fn, int32_t words): pushes `words` zero words, calls fn and
   returns how far the stack pointer moved from where it stood before the pushes (0 when the
   callee removed exactly its arguments). The pushes leave the stack at any 4-byte alignment,
   which also exercises the exports' realignment. */
.text
.globl _kel_call_zero_words
_kel_call_zero_words:
    push %ebp
    mov %esp, %ebp
    push %esi
    push %edi
    push %ebx
    mov 12(%ebp), %ecx
    mov %esp, %esi
1:  test %ecx, %ecx
    jz 2f
    push $0
    dec %ecx
    jmp 1b
2:  call *8(%ebp)
    mov %esp, %eax
    sub %esi, %eax
    mov %esi, %esp
    pop %ebx
    pop %edi
    pop %esi
    pop %ebp
    ret
