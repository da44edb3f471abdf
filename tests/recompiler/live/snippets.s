# One small function per row of the operation tables. Inputs arrive in
# a0-a3, t0-t3 and f0-f7 (a0 points into a scratch buffer for memory rows);
# results go to v0, v1, t4-t7, f8-f11 and the buffer. HI and LO are local to
# a function, so rows that set them read them back.
    .module fp=64                 # odd registers are named in both register modes
    .set noreorder
    .set noat
    .set mips3
    .text

    .macro FN name
    .globl \name
    .type \name, @function
\name:
    .endm
    .macro END name
    jr $ra
    nop
    .size \name, . - \name
    .endm

    .macro ROW3 name, op          # op rd, rs, rt
    FN \name
    \op $v0, $a1, $a2
    \op $v1, $a2, $a1
    \op $t4, $a1, $a1
    \op $t5, $zero, $a3
    \op $zero, $a1, $a2
    END \name
    .endm
    .macro ROW3W name, op         # 64-bit variable shifts: the C output shifts a plain int for r0
    FN \name
    \op $v0, $a1, $a2
    \op $v1, $a2, $a1
    \op $t4, $a1, $a1
    \op $t5, $a3, $zero
    \op $zero, $a1, $a2
    END \name
    .endm
    .macro ROWI name, op, i1, i2  # op rt, rs, imm
    FN \name
    \op $v0, $a1, \i1
    \op $v1, $a2, \i2
    \op $t4, $zero, \i1
    \op $t5, $a3, 0
    END \name
    .endm
    .macro ROWSH name, op         # op rd, rt, sa
    FN \name
    \op $v0, $a1, 0
    \op $v1, $a2, 1
    \op $t4, $a1, 17
    \op $t5, $a3, 31
    END \name
    .endm
    .macro ROWMD name, op         # op rs, rt; read HI and LO
    FN \name
    \op $a1, $a2
    mfhi $v0
    mflo $v1
    \op $a3, $t7
    mfhi $t4
    mflo $t5
    END \name
    .endm

    .macro ROWDV name, op         # op zero, rs, rt: the machine divide itself
    FN \name
    \op $zero, $a1, $a2
    mfhi $v0
    mflo $v1
    \op $zero, $a3, $t7
    mfhi $t4
    mflo $t5
    END \name
    .endm

    FN _start
    END _start

    ROW3 op_addu, addu
    ROW3 op_add, add
    ROW3 op_subu, subu
    ROW3 op_sub, sub
    ROW3 op_daddu, daddu
    ROW3 op_dadd, dadd
    ROW3 op_dsubu, dsubu
    ROW3 op_dsub, dsub
    ROW3 op_and, and
    ROW3 op_or, or
    ROW3 op_nor, nor
    ROW3 op_xor, xor
    ROW3 op_slt, slt
    ROW3 op_sltu, sltu
    ROW3 op_sllv, sllv
    ROW3 op_srlv, srlv
    ROW3 op_srav, srav
    ROW3W op_dsllv, dsllv
    ROW3W op_dsrlv, dsrlv
    ROW3 op_dsrav, dsrav
    ROWI op_addiu, addiu, -32768, 32767
    ROWI op_addi, addi, -1, 1234
    ROWI op_daddiu, daddiu, -32768, 32767
    ROWI op_daddi, daddi, -1, 1234
    ROWI op_andi, andi, 0xFFFF, 0x8001
    ROWI op_ori, ori, 0xFFFF, 0x8001
    ROWI op_xori, xori, 0xFFFF, 0x8001
    ROWI op_slti, slti, -1, 0x7FFF
    ROWI op_sltiu, sltiu, -1, 0x7FFF
    ROWSH op_sll, sll
    ROWSH op_srl, srl
    ROWSH op_sra, sra
    ROWSH op_dsll, dsll
    ROWSH op_dsrl, dsrl
    ROWSH op_dsra, dsra
    ROWSH op_dsll32, dsll32
    ROWSH op_dsrl32, dsrl32
    ROWSH op_dsra32, dsra32
    ROWMD op_mult, mult
    ROWMD op_multu, multu
    ROWDV op_div, div
    ROWDV op_divu, divu
    ROWMD op_dmult, dmult
    ROWMD op_dmultu, dmultu
    ROWDV op_ddiv, ddiv
    ROWDV op_ddivu, ddivu

    FN op_negu_lui_moves
    subu $v0, $zero, $a1
    lui $v1, 0x8001
    lui $t4, 0x7FFF
    mthi $a2
    mtlo $a3
    mfhi $t5
    mflo $t6
    END op_negu_lui_moves

    # Memory rows: a0 = buffer + an offset the test chooses.
    FN op_loads
    lb $v0, 0($a0)
    lbu $v1, 1($a0)
    lh $t4, 2($a0)
    lhu $t5, 6($a0)
    lw $t6, 4($a0)
    lwu $t7, 8($a0)
    ld $t8, 16($a0)
    lb $s0, -1($a0)
    END op_loads

    FN op_partial_loads
    lwl $a1, 0($a0)
    lwr $a2, 0($a0)
    lwl $a3, 3($a0)
    lwr $a3, 0($a0)
    ldl $t0, 0($a0)
    ldr $t1, 0($a0)
    ldl $t2, 7($a0)
    ldr $t2, 0($a0)
    move $v0, $a1
    move $v1, $a2
    END op_partial_loads

    FN op_stores
    sb $a1, 0($a0)
    sh $a2, 2($a0)
    sw $a3, 4($a0)
    sd $t0, 8($a0)
    sb $a2, 17($a0)
    END op_stores

    FN op_partial_stores
    swl $a1, 0($a0)
    swr $a2, 5($a0)
    sdl $t0, 9($a0)
    sdr $t1, 18($a0)
    END op_partial_stores

    FN op_fpu_memory
    lwc1 $f8, 0($a0)
    lwc1 $f9, 4($a0)
    ldc1 $f10, 8($a0)
    swc1 $f1, 16($a0)
    swc1 $f2, 20($a0)
    sdc1 $f4, 24($a0)
    END op_fpu_memory

    FN op_fpu_moves
    mtc1 $a1, $f8
    mtc1 $a2, $f9
    mfc1 $v0, $f1
    mfc1 $v1, $f2
    dmtc1 $a3, $f10
    dmfc1 $t4, $f4
    mov.s $f14, $f0
    mov.d $f12, $f2
    END op_fpu_moves

    .macro ROWF name, op, fmt     # op.fmt fd, fs, ft
    FN \name
    \op\().\fmt $f8, $f0, $f2
    \op\().\fmt $f10, $f2, $f4
    \op\().\fmt $f12, $f4, $f0
    END \name
    .endm
    ROWF op_add_s, add, s
    ROWF op_sub_s, sub, s
    ROWF op_mul_s, mul, s
    ROWF op_div_s, div, s
    ROWF op_add_d, add, d
    ROWF op_sub_d, sub, d
    ROWF op_mul_d, mul, d
    ROWF op_div_d, div, d

    .macro ROWU name, op          # op fd, fs
    FN \name
    \op $f8, $f0
    \op $f10, $f2
    \op $f12, $f4
    END \name
    .endm
    ROWU op_neg_s, neg.s
    ROWU op_neg_d, neg.d
    ROWU op_abs_s, abs.s
    ROWU op_abs_d, abs.d
    ROWU op_sqrt_s, sqrt.s
    ROWU op_sqrt_d, sqrt.d
    ROWU op_cvt_s_w, cvt.s.w
    ROWU op_cvt_d_w, cvt.d.w
    ROWU op_cvt_w_s, cvt.w.s
    ROWU op_cvt_w_d, cvt.w.d
    ROWU op_cvt_d_s, cvt.d.s
    ROWU op_cvt_s_d, cvt.s.d
    ROWU op_cvt_s_l, cvt.s.l
    ROWU op_cvt_d_l, cvt.d.l
    ROWU op_cvt_l_s, cvt.l.s
    ROWU op_cvt_l_d, cvt.l.d
    ROWU op_trunc_w_s, trunc.w.s
    ROWU op_trunc_w_d, trunc.w.d
    ROWU op_round_w_s, round.w.s
    ROWU op_round_w_d, round.w.d
    ROWU op_ceil_w_s, ceil.w.s
    ROWU op_ceil_w_d, ceil.w.d
    ROWU op_floor_w_s, floor.w.s
    ROWU op_floor_w_d, floor.w.d

    # Odd word views follow f_odd: moves, loads and stores through odd registers.
    FN op_odd_registers
    mtc1 $a1, $f9
    mfc1 $v0, $f9
    mfc1 $v1, $f3
    lwc1 $f11, 0($a0)
    swc1 $f5, 4($a0)
    END op_odd_registers

    # Compares set the condition bit; a branch on it makes it visible.
    .macro ROWC name, cond, fmt
    FN \name
    li $v0, 0
    li $v1, 0
    c.\cond\().\fmt $f0, $f2
    bc1t 1f
    nop
    li $v0, 1
1:  c.\cond\().\fmt $f2, $f0
    bc1f 2f
    nop
    li $v1, 1
2:  c.\cond\().\fmt $f0, $f0
    bc1tl 3f
    li $t4, 7
    li $t4, 9
3:  bc1fl 4f
    li $t5, 7
    li $t5, 9
4:
    END \name
    .endm
    .irp cond, f, un, eq, ueq, olt, ult, ole, ule, sf, ngle, seq, ngl, lt, nge, le, ngt
    ROWC op_c_\cond\()_s, \cond, s
    ROWC op_c_\cond\()_d, \cond, d
    .endr

    # The rounding mode of the control word applies to cvt and arithmetic.
    FN op_rounding_modes
    cfc1 $t9, $31
    ctc1 $a1, $31
    cfc1 $v0, $31
    cvt.w.s $f8, $f0
    cvt.w.d $f12, $f2
    add.s $f10, $f0, $f4
    ctc1 $t9, $31
    cfc1 $v1, $31
    END op_rounding_modes

    # Conditional branches, plain and likely; t4 counts the taken ones.
    .macro ROWB name, op, reg
    FN \name
    li $t4, 0
    li $t5, 0
    \op \reg, 1f
    addiu $t5, $t5, 1
    addiu $t4, $t4, 10
1:  \op\()l \reg, 2f
    addiu $t5, $t5, 100
    addiu $t4, $t4, 1000
2:
    END \name
    .endm
    ROWB op_bgez, bgez, $a1
    ROWB op_bgtz, bgtz, $a1
    ROWB op_blez, blez, $a1
    ROWB op_bltz, bltz, $a1

    FN op_beq_bne
    li $t4, 0
    li $t5, 0
    beq $a1, $a2, 1f
    addiu $t5, $t5, 1
    addiu $t4, $t4, 10
1:  bne $a1, $a3, 2f
    addiu $t5, $t5, 100
    addiu $t4, $t4, 1000
2:  beql $a2, $a3, 3f
    addiu $t5, $t5, 16
    addiu $t4, $t4, 32
3:  bnel $a1, $a1, 4f
    addiu $t5, $t5, 64
    addiu $t4, $t4, 128
4:
    END op_beq_bne

    # Linking branches call a function of the module and come back.
    FN op_helper_increment
    addiu $t4, $t4, 1
    END op_helper_increment

    FN op_link_branches
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    li $t4, 0
    bgezal $a1, op_helper_increment
    nop
    bltzal $a1, op_helper_increment
    addiu $t5, $a1, 3
    bgezall $a2, op_helper_increment
    addiu $t6, $t4, 5
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size op_link_branches, . - op_link_branches

    # The status register through the runtime: read, and written back unchanged.
    FN op_cop0_status
    mfc0 $v0, $12
    mtc0 $v0, $12
    mfc0 $v1, $12
    END op_cop0_status

    # Called from op_calls_in_loop: reads t5 and f8, changes t4, t6 and f10.
    FN op_helper_accumulate
    addu $t6, $t6, $t5
    addiu $t4, $t4, 1
    add.s $f10, $f10, $f8
    END op_helper_accumulate

    # A loop around a call and a runtime conversion whose registers are used
    # often enough to stay in host registers: what the loop wrote must reach
    # the callee, and what the callee changed must come back.
    FN op_calls_in_loop
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    li $t4, 0
    li $t5, 0
    li $t6, 0
1:  addiu $t5, $t5, 3
    xor $t7, $t5, $t4
    add.s $f8, $f8, $f0
    jal op_helper_accumulate
    addu $t5, $t5, $t7
    cvt.w.s $f12, $f10
    add.s $f8, $f8, $f10
    sub.s $f10, $f10, $f8
    c.lt.s $f10, $f8
    mfc1 $a3, $f12
    addu $t7, $t7, $t4
    addu $v1, $t5, $t4
    xor $a3, $a3, $t4
    slti $v0, $t4, 5
    bne $v0, $zero, 1b
    addu $t5, $t5, $v1
    cfc1 $a2, $31
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size op_calls_in_loop, . - op_calls_in_loop

    # f8 through its word, single and double views in a loop: a write of its
    # low 4 bytes keeps the upper ones, which the double view then reads.
    FN op_views_in_loop
    li $t4, 3
1:  mtc1 $a1, $f8
    add.s $f10, $f8, $f0
    add.d $f12, $f12, $f8
    cvt.s.d $f14, $f12
    addu $a1, $a1, $t4
    addiu $t4, $t4, -1
    bne $t4, $zero, 1b
    add.s $f8, $f8, $f14
    END op_views_in_loop
