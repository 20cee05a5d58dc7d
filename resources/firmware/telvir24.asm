; Тельвир module firmware shipped inside the station (PIC18F452, 4 MHz crystal).
; Sets up the ports, greets once on the UART and then blinks the status LED on RB0,
; sending a dot per blink. Data EEPROM and ID locations are deliberately left empty:
; the station writes the ID locations itself.

        list    p=18f452, r=dec
        #include <p18f452.inc>
        errorlevel -302, -1301      ; SFRs are reached through the access bank

        CONFIG  OSC = HS, OSCS = OFF
        CONFIG  PWRT = ON, BOR = ON, BORV = 27
        CONFIG  WDT = OFF, WDTPS = 128
        CONFIG  CCP2MUX = ON
        CONFIG  STVR = ON, LVP = OFF, DEBUG = OFF
        CONFIG  CP0 = OFF, CP1 = OFF, CP2 = OFF, CP3 = OFF, CPB = OFF, CPD = OFF
        CONFIG  WRT0 = OFF, WRT1 = OFF, WRT2 = OFF, WRT3 = OFF, WRTC = OFF, WRTB = OFF, WRTD = OFF
        CONFIG  EBTR0 = OFF, EBTR1 = OFF, EBTR2 = OFF, EBTR3 = OFF, EBTRB = OFF

LED_BIT     equ     0               ; status LED on RB0, active high
BAUD_DIV    equ     25              ; 9600 baud at 4 MHz with BRGH = 1

; Access-bank variables
delay_a     equ     0x00
delay_b     equ     0x01
delay_c     equ     0x02

        org     0x0000
        goto    start

        org     0x0008              ; high-priority interrupt: none enabled
        retfie  FAST

        org     0x0018              ; low-priority interrupt: none enabled
        retfie

        org     0x0040
start:
        clrf    LATA
        clrf    LATB
        clrf    LATC
        movlw   0x07                ; all analog inputs off, port A digital
        movwf   ADCON1
        movlw   0xFF
        movwf   TRISA
        movlw   ~(1 << LED_BIT)
        movwf   TRISB
        movlw   b'10111111'         ; RC6 = TX output, RC7 = RX input
        movwf   TRISC

        movlw   BAUD_DIV
        movwf   SPBRG
        movlw   b'00100100'         ; TXEN, BRGH, asynchronous 8-bit
        movwf   TXSTA
        movlw   b'10000000'         ; SPEN
        movwf   RCSTA

        movlw   UPPER greeting
        movwf   TBLPTRU
        movlw   HIGH greeting
        movwf   TBLPTRH
        movlw   LOW greeting
        movwf   TBLPTRL
send_greeting:
        tblrd*+
        movf    TABLAT, W
        bz      main_loop
        rcall   uart_put
        bra     send_greeting

main_loop:
        btg     LATB, LED_BIT
        movlw   '.'
        rcall   uart_put
        rcall   delay_250ms
        rcall   delay_250ms
        bra     main_loop

; Send W on the UART once the transmit register is free.
uart_put:
        btfss   PIR1, TXIF
        bra     uart_put
        movwf   TXREG
        return

; About 250 ms at 1 MIPS: 250 x 1 ms, each 1 ms loop 4 cycles x 250.
delay_250ms:
        movlw   250
        movwf   delay_c
delay_outer:
        movlw   250
        movwf   delay_a
delay_inner:
        nop
        decfsz  delay_a, F
        bra     delay_inner
        decfsz  delay_c, F
        bra     delay_outer
        return

greeting:
        db      "Telvir module ready", 0x0D, 0x0A, 0

        end
