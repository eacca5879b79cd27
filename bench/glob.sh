# Globbing: 60 patterns matched against a directory of 3,000 files, named
# like a0000.c, b0001.h, c0002.txt, d0003.o (the runner makes it and passes
# its path).
cd "$1" || exit 1
r=
for p in '*' '*.c' '*.h' '*.txt' '*.o' 'a*' 'b*' 'c*' 'd*' 'e*' \
  '?????.c' '?????.h' '?????.txt' '??????.*' 'a????.*' '*0.c' '*1.h' '*2.txt' '*3.o' '*9*' \
  '[ab]*' '[a-c]*' '[!a]*' '[!a-d]*' '[de]*.o' '*[0-4].c' '*[5-9].h' '*[13579].*' '*[02468].txt' 'a[0-9]*' \
  '?0*' '?1*' '?2*' '??0*' '??5*' '???7*' '????8.*' '*00.*' '*11.*' '*99.*' \
  'a0*' 'b1*' 'c2*' 'd0*' 'e2*' '*.[ch]' '*.[!c]*' '*t' '*t?t' '*.?' \
  '[a-e][0-2][0-9][0-9][0-9].*' '*[!0-9].[co]' 'e[0-9][0-9]5*' '*x*' 'z*' '*.cc' '?' '??' 'a*.c*' '*[cho]'; do
 set -- $p
 r="$r $#"
done
echo $r
