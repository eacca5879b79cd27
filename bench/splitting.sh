# Expansion and splitting: a value of 20,000 words split into the
# positional parameters 100 times.
w="alpha beta gamma delta epsilon zeta eta theta iota kappa"
h="$w $w $w $w $w $w $w $w $w $w"
k="$h $h $h $h $h $h $h $h $h $h"
t="$k $k $k $k $k $k $k $k $k $k"
v="$t $t"
for a in 0 1 2 3 4 5 6 7 8 9; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  set -- $v
 done
done
echo $#
