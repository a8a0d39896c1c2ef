^XA
^FX The unit label of orvex-station: 50 x 30 mm at 203 dpi (400 x 240 dots).
^FX The serial as a QR code on the left and as text on the right, then the
^FX result, the time, the station and the job. Each placeholder takes at
^FX most the characters given after its colon; a longer value is refused.
^CI28
^PW400
^LL240
^LH0,0
^FO12,18^BQN,2,5^FDMA,{serial:32}^FS
^FO172,22^A0N,30,26^FB220,1,0,L^FD{serial:32}^FS
^FO172,64^A0N,34,34^FD{result}^FS
^FO172,108^A0N,20,20^FD{date} {time}^FS
^FO172,134^A0N,20,20^FB220,1,0,L^FD{station:24}^FS
^FO172,160^A0N,20,20^FB220,1,0,L^FD{job:24}^FS
^FO172,186^A0N,18,18^FDFW {firmware_checksum:12}^FS
^PQ1
^XZ
