/* Functions whose entry bytes the hook tests know, one per way an entry
   instruction refers to its own address.  Every one takes an int as its
   first argument (ARG: %edi in the System V calling convention, %ecx in
   the Windows x64 one) and returns an int in %eax.  The byte sequences
   noted are the System V ones; on Windows the argument register changes
   a ModRM byte, never an instruction's length or form.  The i686 build has
   32-bit twins with the same layout (entry_functions_i386.S). */
#ifdef _WIN32
#define ARG %ecx
#define ARG64 %rcx
#else
#define ARG %edi
#define ARG64 %rdi
#endif

        .text

        .globl  entry_memory_load
        .p2align 4
entry_memory_load:                    # mov rax, [rip+value]: 48 8B 05 disp32
        movq    stored_value(%rip), %rax
        ret

        .globl  entry_memory_compare
        .p2align 4
entry_memory_compare:                 # cmp dword [rip+flag], 0: 83 3D disp32 00
        cmpl    $0, stored_flag(%rip) # (the displacement is not the last field)
        je      1f
        movl    $11, %eax
        ret
1:      movl    $12, %eax
        ret

        .globl  entry_short_jump
        .p2align 4
entry_short_jump:                     # jmp short over padding: EB 03 CC CC CC
        jmp     1f
        int3
        int3
        int3
1:      movl    $21, %eax
        ret

        .globl  entry_near_jump
        .p2align 4
entry_near_jump:                      # jmp rel32: E9 rel32
        .byte   0xE9
        .long   far_body - (. + 4)

        .globl  entry_call
        .p2align 4
entry_call:                           # call rel32: E8 rel32
        call    call_helper
        addl    $1, %eax
        ret

        .globl  entry_conditional
        .p2align 4
entry_conditional:                    # test edi, edi; jz short: 85 FF 74 xx
        testl   ARG, ARG
        jz      1f
        movl    $1, %eax
        ret
1:      movl    $2, %eax
        ret

        .globl  entry_loop
        .p2align 4
entry_loop:                           # a loop inside the first six bytes:
        movl    ARG, %edx             # 89 FA
1:      decl    %edx                  # FF CA
        jnz     1b                    # 75 FC, back into the copied bytes
        leal    (ARG64,ARG64,2), %eax
        ret

        .globl  entry_jcxz
        .p2align 4
entry_jcxz:                           # jrcxz has no 32-bit form: E3 xx
        jrcxz   1f
        movl    $1, %eax
1:      ret

        .globl  entry_ret_then_code
        .p2align 4
entry_ret_then_code:                  # a one-byte function with code after it
        ret
        movl    $99, %eax
        ret

        .globl  entry_long_first
        .p2align 4
entry_long_first:                     # mov eax, 61: B8 imm32, five bytes
        movl    $61, %eax
        ret

        .globl  entry_hot_patch
        .p2align 4
        .rept   5
        int3
        .endr
entry_hot_patch:                      # five free bytes, then 66 90
        .byte   0x66, 0x90
        movl    $51, %eax
        ret

        .p2align 4
far_body:
        movl    $31, %eax
        ret

        .p2align 4
call_helper:
        movl    $40, %eax
        ret

        .data
        .p2align 3
stored_value:
        .quad   42
stored_flag:
        .long   0

#ifdef __ELF__
        .section .note.GNU-stack,"",@progbits
#endif
